// The pelagor command run for real: standard output line by line, exit status, options and usage
// errors, missing paths, closed and full standard output, and paths that hold control characters;
// the pipeline options: dry run, check, kept times, JSON records and path lists.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "optimize/pixel_proof.h"
#include "report/messages.h"
#include "tests/console_cases.h"
#include "tests/pixel_png.h"
#include "tests/sanitized.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

const testpng::ImageFormat kSmall{5, 5, 8, 6, 0};

struct Result {
  int status;
  Lines out;
  std::string err;
};

// "f7.png"
std::string Numbered(int i) {
  std::string name = "f";
  name += std::to_string(i);
  return name += ".png";
}

std::string Quoted(const fs::path& p) {
  std::string quoted = p.string();  // appended to, not prepended: GCC 12 warns on "'" + s
  quoted.insert(quoted.begin(), '\'');
  quoted.push_back('\'');
  return quoted;
}

class ConsoleTest : public testing::Test {
 protected:
  // Runs pelagor with `args` (already quoted) in the folder `cwd`, standard error to a file (not a
  // terminal), standard output to a file and standard input from /dev/null, unless `redirections`
  // redirect them otherwise (">&-", "<list").
  Result Run(const std::string& args, const std::string& redirections = "",
             const fs::path& cwd = fs::current_path()) {
    const fs::path out = folder_ / "stdout.txt", err = folder_ / "stderr.txt";
    std::string command = "cd ";  // built by appending: GCC 12 warns on "literal" + string
    command += Quoted(cwd);
    for (const std::string& part :
         {std::string(" && "), Quoted(PELAGOR_EXE), std::string(" "), args, std::string(" >"),
          Quoted(out), std::string(" 2>"), Quoted(err), std::string(" </dev/null")}) {
      command += part;
    }
    if (!redirections.empty()) command += " " + redirections;  // the later redirection wins
    const int raw = std::system(command.c_str());
    Result result{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}, {}};
    std::ifstream outFile(out);
    for (std::string line; std::getline(outFile, line);) result.out.push_back(line);
    std::stringstream errText;
    errText << std::ifstream(err).rdbuf();
    result.err = errText.str();
    fs::remove(out);
    fs::remove(err);
    return result;
  }

  // The block of a file that was rewritten: its result line is checked by its start only.
  static void ExpectRewrittenBlock(const Lines& out, std::size_t at, const std::string& path) {
    ASSERT_GE(out.size(), at + 4);
    EXPECT_EQ(out[at], path);
    EXPECT_EQ(out[at + 1], messages::kAboutToRecompress);
    EXPECT_EQ(out[at + 2].rfind("压缩文件完毕。    文件：", 0), 0u) << out[at + 2];
    EXPECT_EQ(out[at + 3], "");
  }

  TempFolder folder_;
};

}  // namespace

TEST_F(ConsoleTest, PrintsTheLogAndSucceeds) {
  fs::create_directory(folder_ / "pics");
  WriteBytes(folder_ / "pics" / "a.png", testpng::SimplePng(kSmall));
  const Result result = Run(Quoted(folder_ / "pics"));
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(result.out.size(), 6u);
  ExpectRewrittenBlock(result.out, 0, (folder_ / "pics").string() + "/a.png");
  EXPECT_EQ(Lines(result.out.begin() + 4, result.out.end()), (Lines{messages::kAllDone, ""}));
  EXPECT_EQ(result.err, "");  // no progress or summary when standard error is not a terminal
  EXPECT_TRUE(fs::exists(folder_ / "pics" / "_a.png"));
}

// -O: an opaque RGBA picture comes back as RGB, smaller, with the same pixels; without -O the
// same file keeps its colour type.
TEST_F(ConsoleTest, OptimizeWritesASmallerColourTypeWithTheSamePixels) {
  const testpng::Bytes original =
      testpng::PngOfSamples({40, 30, 8, 6, 0}, [](std::uint32_t x, std::uint32_t y, unsigned c) {
        return c == 3 ? 255u : (x * 6 + y * (c + 1)) % 256;
      });
  WriteBytes(folder_ / "a.png", original);
  WriteBytes(folder_ / "b.png", original);
  const Result optimised = Run("-O --no-backup " + Quoted(folder_ / "a.png"));
  ASSERT_EQ(optimised.status, 0) << optimised.err;
  ExpectRewrittenBlock(optimised.out, 0, (folder_ / "a.png").string());
  const Result plain = Run("--no-backup " + Quoted(folder_ / "b.png"));
  ASSERT_EQ(plain.status, 0) << plain.err;

  const testpng::Bytes a = ReadBytes(folder_ / "a.png"), b = ReadBytes(folder_ / "b.png");
  EXPECT_EQ(a.at(25), 2);  // RGB
  EXPECT_EQ(b.at(25), 6);  // RGBA, as it stood
  EXPECT_LT(a.size(), b.size());
  DecodedPicture before, after;
  ASSERT_TRUE(DecodeWithLibpng(original, true, before));
  ASSERT_TRUE(DecodeWithLibpng(a, true, after));
  EXPECT_TRUE(before == after);
}

// -O with --keep: a colour chunk stays, before the image data; a background colour written for
// the old colour type no longer fits the new one and goes.
TEST_F(ConsoleTest, OptimizeKeepsTheChunksAskedForThatStillFit) {
  const testpng::Bytes opaque =
      testpng::PngOfSamples({40, 30, 8, 6, 0}, [](std::uint32_t x, std::uint32_t y, unsigned c) {
        return c == 3 ? 255u : (x * 6 + y * (c + 1)) % 256;
      });
  testpng::Bytes original(opaque.begin(), opaque.begin() + 33);  // signature and IHDR
  for (const testpng::Bytes& chunk :
       {testpng::Chunk("gAMA", {0, 0, 0xB1, 0x8F}), testpng::Chunk("bKGD", {0, 1, 0, 2, 0, 3})}) {
    original.insert(original.end(), chunk.begin(), chunk.end());
  }
  original.insert(original.end(), opaque.begin() + 33, opaque.end());
  WriteBytes(folder_ / "a.png", original);
  const Result result = Run("-O --no-backup --keep gAMA,bKGD " + Quoted(folder_ / "a.png"));
  ASSERT_EQ(result.status, 0) << result.err;
  const testpng::Bytes a = ReadBytes(folder_ / "a.png");
  EXPECT_EQ(a.at(25), 2);  // RGB: the alpha went
  EXPECT_EQ(testpng::ChunkTypes(a), (std::vector<std::string>{"IHDR", "gAMA", "IDAT", "IEND"}));
  DecodedPicture before, after;
  ASSERT_TRUE(DecodeWithLibpng(original, true, before));
  ASSERT_TRUE(DecodeWithLibpng(a, true, after));
  EXPECT_TRUE(before == after);
}

TEST_F(ConsoleTest, NoBackupOptionAndAFailedFile) {
  WriteBytes(folder_ / "a.png", testpng::SimplePng({5, 5, 8, 0, 0}));
  WriteBytes(folder_ / "b.png", {'n', 'o', 't'});
  const Result result =
      Run("--no-backup -- " + Quoted(folder_ / "a.png") + " " + Quoted(folder_ / "b.png"));
  EXPECT_EQ(result.status, 1);
  ASSERT_EQ(result.out.size(), 9u);
  EXPECT_EQ(Lines(result.out.begin() + 4, result.out.end()),
            (Lines{(folder_ / "b.png").string(), messages::kNotPng, "", messages::kAllDone, ""}));
  EXPECT_EQ(folder_.Names(), (std::set<std::string>{"a.png", "b.png"}));
}

TEST_F(ConsoleTest, NoPngFoundIsNotAFailure) {
  const Result result = Run(Quoted(folder_.path()));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, (Lines{messages::kNoPngFound, "", messages::kAllDone, ""}));
}

// The typo is named on standard error and fails the run; the log is what the window shows for
// the same drop (a path that can't be read finds nothing), and the other path is still done.
TEST_F(ConsoleTest, MissingPathIsNamedAndFailsTheRun) {
  WriteBytes(folder_ / "a.png", testpng::SimplePng(kSmall));
  const Result result = Run("--no-backup typo.png a.png", "", folder_.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "pelagor: typo.png: No such file or directory\n");
  ASSERT_EQ(result.out.size(), 6u);
  ExpectRewrittenBlock(result.out, 0, "a.png");
  EXPECT_EQ(Lines(result.out.begin() + 4, result.out.end()), (Lines{messages::kAllDone, ""}));
}

// A good file whose path line reads like a failure line is still a success: the exit status
// comes from the files' outcomes, never from the text.
TEST_F(ConsoleTest, FileNamedLikeAFailureLineSucceeds) {
  std::string args = "--no-backup";
  Lines paths;
  for (const char* name : {messages::kCannotOpen, messages::kNotPng, messages::kNotValidPng,
                           messages::kMalformedPng, messages::kSaveFailed}) {
    WriteBytes(folder_ / name, testpng::SimplePng(kSmall));
    args += ' ';
    args += Quoted(name);
    paths.push_back(name);
  }
  const Result result = Run(args, "", folder_.path());
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(result.out.size(), 4 * paths.size() + 2);
  for (std::size_t i = 0; i < paths.size(); ++i) ExpectRewrittenBlock(result.out, 4 * i, paths[i]);
}

// Names with a newline or an escape sequence can neither add log lines nor reach the terminal.
TEST_F(ConsoleTest, ControlCharactersInPathsAreEscaped) {
  WriteBytes(folder_ / "a\nb.png", testpng::SimplePng(kSmall));
  WriteBytes(folder_ / "\x1b[2Jc.png", testpng::SimplePng(kSmall));
  const Result result = Run("--no-backup .", "", folder_.path());
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(result.out.size(), 10u);
  ExpectRewrittenBlock(result.out, 0, "./\\x1b[2Jc.png");
  ExpectRewrittenBlock(result.out, 4, "./a\\nb.png");
}

// With descriptor 1 closed, a file opened by the run could take it and receive the log. Many
// small files, run side by side, each compared with what the same run gives with its output open;
// once with standard output closed, once with all three standard descriptors closed.
TEST_F(ConsoleTest, ClosedStandardStreamsNeverReachAFile) {
  constexpr int kFiles = 200;
  const std::vector<std::pair<std::string, std::string>> runs{
      {"open", ""}, {"out-closed", ">&-"}, {"all-closed", "<&- >&- 2>&-"}};
  for (const auto& [set, redirection] : runs) {
    fs::create_directory(folder_ / set);
    for (int i = 0; i < kFiles; ++i) {
      WriteBytes(folder_ / set / Numbered(i),
                 testpng::SimplePng({4, 3, 8, 2, 0}, static_cast<std::uint32_t>(i)));
    }
    const Result result = Run("--no-backup -t 2 " + set, redirection, folder_.path());
    ASSERT_EQ(result.status, 0) << set << ": " << result.err;
    EXPECT_EQ(result.err, "") << set;
  }
  for (const auto& [set, redirection] : runs) {
    if (set == "open") continue;
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(ReadBytes(folder_ / set / Numbered(i)), ReadBytes(folder_ / "open" / Numbered(i)))
          << set << "/" << Numbered(i);
    }
  }
}

// A log that can't be written fails the run and says so, but the batch still ends properly:
// every file rewritten and nothing left behind.
// Under an address-space limit each thread reserves room of its own (its stack, a malloc arena):
// 16 threads over these files used to leave the library's allocations without room, and the
// process died inside it. The threads and the budget now keep within the limit.
TEST_F(ConsoleTest, AnAddressSpaceLimitHoldsWithManyThreads) {
  if (kSanitized) {
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the limit";
  }
  const fs::path pics = folder_ / "pics";
  fs::create_directory(pics);
  for (int i = 0; i < 24; ++i) {
    WriteBytes(pics / (Numbered(i) + ".png"), testpng::SimplePng({300, 300, 8, 6, 0}, i + 1));
  }
  std::string command = "ulimit -v 1048576 && ";  // 1 GiB
  command += Quoted(PELAGOR_EXE) + " --no-backup -t 16 " + Quoted(pics) + " >/dev/null 2>&1";
  const int raw = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(raw)) << "ended by signal " << WTERMSIG(raw);
  EXPECT_EQ(WEXITSTATUS(raw), 0);
}

TEST_F(ConsoleTest, FullStandardOutputFailsTheRunButFinishesTheBatch) {
  std::vector<testpng::Bytes> originals;
  for (std::uint32_t i = 0; i < 3; ++i) {
    originals.push_back(testpng::SimplePng(kSmall, i));
    WriteBytes(folder_ / Numbered(i), originals.back());
  }
  const Result result = Run("--no-backup .", ">/dev/full", folder_.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "pelagor: cannot write the log to standard output: No space left on device\n");
  EXPECT_EQ(folder_.Names(), (std::set<std::string>{"f0.png", "f1.png", "f2.png"}));
  for (std::uint32_t i = 0; i < 3; ++i) {
    const testpng::Bytes now = ReadBytes(folder_ / Numbered(i));
    EXPECT_NE(now, originals[i]);
    EXPECT_TRUE(testpng::SameImage(now, originals[i])) << i;
  }
}

struct UsageCase {
  const char* name;
  const char* args;
  int status;
  const char* stdoutStart;  // of standard output; empty when it must stay empty
  const char* stderrStart;  // of standard error; empty when it must stay empty
};
// GoogleTest shows a case by its name.
void PrintTo(const UsageCase& c, std::ostream* out) {
  *out << c.name;
}

class ConsoleUsage : public ConsoleTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(ConsoleUsage, AnswersWithoutProcessingAnything) {
  WriteBytes(folder_ / "x.png", testpng::SimplePng(kSmall));
  const Result result = Run(GetParam().args, "", folder_.path());
  EXPECT_EQ(result.status, GetParam().status);
  std::string out;
  for (const std::string& line : result.out) out += line + "\n";
  EXPECT_EQ(out.rfind(GetParam().stdoutStart, 0), 0u) << out;
  EXPECT_EQ(result.err.rfind(GetParam().stderrStart, 0), 0u) << result.err;
  if (*GetParam().stdoutStart == '\0') {
    EXPECT_EQ(out, "");
  }
  if (*GetParam().stderrStart == '\0') {
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(folder_.Names(), std::set<std::string>{"x.png"});
}

constexpr char kUsageLine[] =
    "Usage: pelagor [-h] [-V] [-O] [-n | --check] [-p] [-L] [--json] [--no-backup] [-t N]\n"
    "               [--keep NAMES] [--only-smaller] [--cache FILE | --no-cache]\n"
    "               [--files-from FILE [-0]] [--] PATH...\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleUsage,
    testing::Values(
        UsageCase{.name = "NoArguments",
                  .args = "",
                  .status = 2,
                  .stdoutStart = "",
                  .stderrStart = "pelagor: no path given\nUsage: pelagor"},
        UsageCase{.name = "OnlyDoubleDash",
                  .args = "--",
                  .status = 2,
                  .stdoutStart = "",
                  .stderrStart = "pelagor: no path given\n"},
        UsageCase{.name = "UnknownLongOption",
                  .args = "--fast x.png",
                  .status = 2,
                  .stdoutStart = "",
                  .stderrStart = "pelagor: unknown option '--fast'\n"},
        UsageCase{.name = "OptimizeIsNoLevel",
                  .args = "-O2 x.png",
                  .status = 2,
                  .stdoutStart = "",
                  .stderrStart = "pelagor: unknown option '-O2'\n"},
        UsageCase{.name = "UnknownShortOption",
                  .args = "-x x.png",
                  .status = 2,
                  .stdoutStart = "",
                  .stderrStart = "pelagor: unknown option '-x'\n"},
        UsageCase{.name = "ThreadsWithoutNumber",
                  .args = "x.png -t",
                  .status = 2,
                  .stdoutStart = "",
                  .stderrStart = "pelagor: option '-t' needs a number\n"},
        UsageCase{.name = "ThreadsZero",
                  .args = "--threads 0 x.png",
                  .status = 2,
                  .stdoutStart = "",
                  .stderrStart = "pelagor: the number of threads must be from 1 to 4096, not '0'"},
        UsageCase{.name = "ThreadsTooMany",
                  .args = "--threads=4097 x.png",
                  .status = 2,
                  .stdoutStart = "",
                  .stderrStart = "pelagor: the number of threads must be"},
        UsageCase{.name = "ThreadsNotANumber",
                  .args = "-t2x x.png",
                  .status = 2,
                  .stdoutStart = "",
                  .stderrStart = "pelagor: the number of threads must be"},
        UsageCase{.name = "FilesFromWithoutFile",
                  .args = "x.png --files-from",
                  .status = 2,
                  .stdoutStart = "",
                  .stderrStart = "pelagor: option '--files-from' needs a file\n"},
        UsageCase{.name = "FilesFromEmptyName",
                  .args = "--files-from= x.png",
                  .status = 2,
                  .stdoutStart = "",
                  .stderrStart = "pelagor: option '--files-from' needs a file\n"},
        UsageCase{.name = "CacheWithoutFile",
                  .args = "x.png --cache",
                  .status = 2,
                  .stdoutStart = "",
                  .stderrStart = "pelagor: option '--cache' needs a file\n"},
        UsageCase{.name = "CacheEmptyName",
                  .args = "--cache= x.png",
                  .status = 2,
                  .stdoutStart = "",
                  .stderrStart = "pelagor: option '--cache' needs a file\n"},
        UsageCase{.name = "UnknownCacheOption",
                  .args = "--no-cache=x x.png",
                  .status = 2,
                  .stdoutStart = "",
                  .stderrStart = "pelagor: unknown option '--no-cache=x'\n"},
        UsageCase{.name = "NullWithoutFilesFrom",
                  .args = "-0 x.png",
                  .status = 2,
                  .stdoutStart = "",
                  .stderrStart = "pelagor: option '-0' needs --files-from\n"},
        UsageCase{.name = "KeepWithoutNames",
                  .args = "x.png --keep",
                  .status = 2,
                  .stdoutStart = "",
                  .stderrStart = "pelagor: option '--keep' needs chunk names\n"},
        UsageCase{.name = "KeepACriticalChunk",
                  .args = "--keep tEXt,IDAT x.png",
                  .status = 2,
                  .stdoutStart = "",
                  .stderrStart = "pelagor: --keep: 'IDAT' is a critical chunk"},
        UsageCase{.name = "KeepAnUnknownWord",
                  .args = "--keep=colours x.png",
                  .status = 2,
                  .stdoutStart = "",
                  .stderrStart = "pelagor: --keep: unknown word 'colours'"},
        UsageCase{.name = "KeepAMalformedName",
                  .args = "--keep=iCCP,,tEXt x.png",
                  .status = 2,
                  .stdoutStart = "",
                  .stderrStart = "pelagor: --keep: '' is not a chunk type"},
        UsageCase{.name = "KeepAnUnknownUnsafeChunk",
                  .args = "--keep prVT x.png",
                  .status = 2,
                  .stdoutStart = "",
                  .stderrStart = "pelagor: --keep: refusing to keep 'prVT'"},
        UsageCase{.name = "OnlySmallerWithoutAPath",
                  .args = "--only-smaller --keep colour",
                  .status = 2,
                  .stdoutStart = "",
                  .stderrStart = "pelagor: no path given\n"},
        UsageCase{.name = "OnlyOptionsOfARun",
                  .args = "--json --check -p -O",
                  .status = 2,
                  .stdoutStart = "",
                  .stderrStart = "pelagor: no path given\n"},
        UsageCase{.name = "LongVersion",
                  .args = "--version x.png",
                  .status = 0,
                  .stdoutStart = "Pelagor v1.2\n",
                  .stderrStart = ""},
        UsageCase{.name = "ShortVersionNamesThePinnedReference",
                  .args = "-V",
                  .status = 0,
                  .stdoutStart = "Pelagor v1.2\nZopfli 1.0.3-1, logarithm pinned to glibc 2.36's "
                                 "FMA log\n",
                  .stderrStart = ""},
        UsageCase{.name = "LongHelp",
                  .args = "x.png --help",
                  .status = 0,
                  .stdoutStart = kUsageLine,
                  .stderrStart = ""},
        UsageCase{.name = "ShortHelp",
                  .args = "-h",
                  .status = 0,
                  .stdoutStart = kUsageLine,
                  .stderrStart = ""}),
    [](const testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

// The help lists every option the command takes.
TEST_F(ConsoleTest, HelpListsEveryOption) {
  const Result result = Run("--help");
  std::string help;
  for (const std::string& line : result.out) help += line + "\n";
  for (const char* option :
       {"-O, --optimize",    "--no-backup",    "-t, --threads N",    "-n, --dry-run",
        "--check",           "-p, --preserve", "-L, --follow-links", "--json",
        "path_base64",       "--keep NAMES",   "colour or color",    "--only-smaller",
        "kept-original",     "already-done",   "--cache FILE",       "--no-cache",
        "--files-from FILE", "-0, --null",     "-h, --help",         "-V, --version"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

struct ThreadsCase {
  const char* name;
  const char* args;
};
// GoogleTest shows a case by its name.
void PrintTo(const ThreadsCase& c, std::ostream* out) {
  *out << c.name;
}

class ConsoleThreads : public ConsoleTest, public testing::WithParamInterface<ThreadsCase> {};

TEST_P(ConsoleThreads, EverySpellingRunsTheBatch) {
  WriteBytes(folder_ / "a.png", testpng::SimplePng(kSmall));
  const Result result =
      Run(std::string(GetParam().args) + " --no-backup a.png", "", folder_.path());
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(result.out.size(), 6u);
  ExpectRewrittenBlock(result.out, 0, "a.png");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleThreads,
    testing::Values(ThreadsCase{.name = "ShortSeparate", .args = "-t 1"},
                    ThreadsCase{.name = "ShortJoined", .args = "-t3"},
                    ThreadsCase{.name = "LongSeparate", .args = "--threads 2"},
                    ThreadsCase{.name = "LongWithEquals", .args = "--threads=4096"}),
    [](const testing::TestParamInfo<ThreadsCase>& info) { return info.param.name; });

// --- The pipeline options

namespace {

using Json = nlohmann::json;

// Standard output as JSON Lines: one record per line, every line a record.
std::vector<Json> Records(const Result& result) {
  std::vector<Json> records;
  for (const std::string& line : result.out) {
    records.push_back(Json::parse(line, nullptr, false));
    EXPECT_FALSE(records.back().is_discarded()) << "not JSON: " << line;
  }
  return records;
}

// RFC 4648 base64, decoded here independently of the command's encoder.
std::string FromBase64(const std::string& text) {
  static const std::string kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<std::uint32_t>(kDigits.find(c));
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return bytes;
}

// The exact path a record names: "path_base64" when the path is not UTF-8, else "path".
std::string RecordPath(const Json& record) {
  return record.contains("path_base64") ? FromBase64(record["path_base64"].get<std::string>())
                                        : record["path"].get<std::string>();
}

timespec TimeOf(std::time_t seconds, long nanoseconds) {
  timespec time{};
  time.tv_sec = seconds;
  time.tv_nsec = nanoseconds;
  return time;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

// A dry run reads, recompresses and logs every file as usual, and nothing on disk changes: no new
// file, no backup, no temporary file.
TEST_F(ConsoleTest, DryRunLogsAsUsualAndChangesNothing) {
  const testpng::Bytes original = testpng::SimplePng(kSmall);
  WriteBytes(folder_ / "a.png", original);
  struct stat before {};
  ASSERT_EQ(stat((folder_ / "a.png").c_str(), &before), 0);
  for (const char* option : {"-n", "--dry-run"}) {
    const Result result = Run(std::string(option) + " a.png", "", folder_.path());
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(result.out.size(), 6u) << option;
    ExpectRewrittenBlock(result.out, 0, "a.png");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(folder_.Names(), std::set<std::string>{"a.png"}) << option;
    struct stat after {};
    ASSERT_EQ(stat((folder_ / "a.png").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(SameTime(after.st_mtim, before.st_mtim));
    EXPECT_EQ(ReadBytes(folder_ / "a.png"), original);
  }
}

// --check is a CI gate: status 1 while any file would change (each named on standard error), 0
// once every file is what pelagor writes; a failed file fails it too.
TEST_F(ConsoleTest, CheckFailsUntilEveryFileIsWhatPelagorWrites) {
  WriteBytes(folder_ / "a.png", testpng::SimplePng(kSmall, 1));
  WriteBytes(folder_ / "b.png", testpng::SimplePng(kSmall, 2));
  const testpng::Bytes b = ReadBytes(folder_ / "b.png");
  const Result before = Run("--check a.png b.png", "", folder_.path());
  EXPECT_EQ(before.status, 1);
  EXPECT_EQ(before.err, "pelagor: a.png: would change\npelagor: b.png: would change\n");
  ASSERT_EQ(before.out.size(), 10u);  // the log as in any run
  ExpectRewrittenBlock(before.out, 4, "b.png");
  EXPECT_EQ(folder_.Names(), (std::set<std::string>{"a.png", "b.png"}));

  ASSERT_EQ(Run("--no-backup a.png", "", folder_.path()).status, 0);
  const Result half = Run("--check a.png b.png", "", folder_.path());
  EXPECT_EQ(half.status, 1);
  EXPECT_EQ(half.err, "pelagor: b.png: would change\n");
  EXPECT_EQ(ReadBytes(folder_ / "b.png"), b);

  ASSERT_EQ(Run("--no-backup b.png", "", folder_.path()).status, 0);
  const Result after = Run("--check a.png b.png", "", folder_.path());
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.err, "");

  WriteBytes(folder_ / "c.png", {'n', 'o', 't'});
  EXPECT_EQ(Run("--check a.png c.png", "", folder_.path()).status, 1);
  EXPECT_EQ(folder_.Names(), (std::set<std::string>{"a.png", "b.png", "c.png"}));
}

// -p gives the new file the original's access and modification times, to the nanosecond; without
// it the new file has times of its own.
TEST_F(ConsoleTest, PreserveKeepsTheOriginalTimes) {
  const timespec accessed = TimeOf(981173106, 123456789);   // 2001-02-03
  const timespec modified = TimeOf(1015218367, 987654321);  // 2002-03-04
  for (const char* option : {"-p", "--preserve", ""}) {
    const fs::path file = folder_ / "a.png";
    const testpng::Bytes original = testpng::SimplePng(kSmall);
    WriteBytes(file, original);
    const timespec times[2] = {accessed, modified};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const Result result = Run(std::string(option) + " --no-backup a.png", "", folder_.path());
    ASSERT_EQ(result.status, 0) << result.err;
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    if (*option != '\0') {
      EXPECT_TRUE(SameTime(info.st_atim, accessed)) << option << " " << info.st_atim.tv_sec;
      EXPECT_TRUE(SameTime(info.st_mtim, modified)) << option << " " << info.st_mtim.tv_sec;
    } else {
      EXPECT_GT(info.st_mtim.tv_sec, modified.tv_sec);
    }
    const testpng::Bytes now = ReadBytes(file);
    EXPECT_NE(now, original);
    EXPECT_TRUE(testpng::SameImage(now, original));
  }
}

// --json: one record per file on standard output and nothing else (no end lines); the fields
// follow the outcome, counted from its value.
TEST_F(ConsoleTest, JsonGivesOneRecordPerFileAndNothingElse) {
  const testpng::Bytes good = testpng::SimplePng(kSmall);
  WriteBytes(folder_ / "a.png", good);
  WriteBytes(folder_ / "b.png", {'n', 'o', 't'});
  Json dryAfter;
  for (const bool dryRun : {true, false}) {
    const Result result = Run(std::string(dryRun ? "-n " : "") + "--json --no-backup a.png b.png",
                              "", folder_.path());
    EXPECT_EQ(result.status, 1);  // b.png failed
    EXPECT_EQ(result.err, "");
    const std::vector<Json> records = Records(result);
    ASSERT_EQ(records.size(), 2u);
    const Json& a = records[0];
    EXPECT_EQ(a["path"], "a.png");
    EXPECT_FALSE(a.contains("path_base64"));
    EXPECT_EQ(a["outcome"], dryRun ? "would-rewrite" : "rewritten");
    EXPECT_EQ(a["changed"], true);
    EXPECT_EQ(a["size_before"], good.size());
    if (dryRun) {
      EXPECT_EQ(ReadBytes(folder_ / "a.png"), good);
      dryAfter = a["size_after"];
    } else {  // the dry run told the size the real run writes
      EXPECT_EQ(a["size_after"], fs::file_size(folder_ / "a.png"));
      EXPECT_EQ(a["size_after"], dryAfter);
    }
    EXPECT_EQ(a["line"].get<std::string>().rfind("压缩文件完毕。    文件：", 0), 0u) << a;
    const Json& b = records[1];
    EXPECT_EQ(b, (Json{{"path", "b.png"}, {"outcome", "not-png"}, {"line", messages::kNotPng}}));
  }
  EXPECT_NE(ReadBytes(folder_ / "a.png"), good);  // the second run wrote it
}

// --keep: the named chunks stay, the rest go. --only-smaller: a file whose result is not smaller
// stays as it was, which is no failure; its record says kept-original with both sizes.
TEST_F(ConsoleTest, KeepAndOnlySmallerReachTheFile) {
  const testpng::Bytes plain = testpng::SimplePng(kSmall, 3);
  testpng::Bytes tagged(plain.begin(), plain.end() - 12);  // before IEND
  for (const testpng::Bytes& chunk :
       {testpng::Chunk("tEXt", {'k', 0, 'v'}), testpng::Chunk("tIME", {7, 0xE6, 1, 2, 3, 4, 5}),
        testpng::Chunk("IEND", {})}) {
    tagged.insert(tagged.end(), chunk.begin(), chunk.end());
  }
  WriteBytes(folder_ / "a.png", tagged);
  Result result = Run("--no-backup --keep tEXt a.png", "", folder_.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(testpng::ChunkTypes(ReadBytes(folder_ / "a.png")),
            (std::vector<std::string>{"IHDR", "IDAT", "tEXt", "IEND"}));

  const testpng::Bytes done = ReadBytes(folder_ / "a.png");
  result = Run("--json --only-smaller --keep tEXt a.png", "", folder_.path());
  EXPECT_EQ(result.status, 0) << result.err;
  const std::vector<Json> records = Records(result);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0], (Json{{"path", "a.png"},
                              {"outcome", "kept-original"},
                              {"changed", false},
                              {"size_before", done.size()},
                              {"size_after", done.size()},
                              {"line", messages::kKeptOriginal}}));
  EXPECT_EQ(ReadBytes(folder_ / "a.png"), done);
  EXPECT_EQ(folder_.Names(), std::set<std::string>{"a.png"});  // no backup either
  // --check: a file left as it was would not change.
  result = Run("--check --no-cache --only-smaller --keep tEXt a.png", "", folder_.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, (Lines{"a.png", messages::kAboutToRecompress, messages::kKeptOriginal, "",
                               messages::kAllDone, ""}));
  // The second run was not found done although the first remembered these bytes: its recipe
  // has --only-smaller. Under that recipe the store now knows them as left as they are.
  result = Run("--check --only-smaller --keep tEXt a.png", "", folder_.path());
  EXPECT_EQ(result.out, (Lines{"a.png", messages::kAlreadyDone, "", messages::kAllDone, ""}));
}

// Names with spaces, newlines, tabs, a leading dash and bytes that are not UTF-8 go through
// --files-from - -0, after the command line's paths and in the list's order, and each record gives
// the exact path back.
TEST_F(ConsoleTest, FilesFromStandardInputWithNulTakesAnyName) {
  const std::vector<std::string> names{"a b.png",
                                       "line\nbreak.png",
                                       "tab\t.png",
                                       "-dash.png",
                                       "\xff\xfe not utf-8.png",
                                       "\xe2\x80\xae"
                                       "gnp.png"};
  std::string list;
  for (const std::string& name : names) {
    WriteBytes(folder_ / name, testpng::SimplePng(kSmall));
    list += name;
    list += '\0';
    list += '\0';  // an empty entry between: skipped
  }
  WriteBytes(folder_ / "first.png", testpng::SimplePng(kSmall));
  WriteBytes(folder_ / "list", testpng::Bytes(list.begin(), list.end()));
  const Result result =
      Run("--json --no-backup --files-from - -0 first.png", "<list", folder_.path());
  EXPECT_EQ(result.status, 0) << result.err;
  const std::vector<Json> records = Records(result);
  ASSERT_EQ(records.size(), names.size() + 1);
  EXPECT_EQ(RecordPath(records[0]), "first.png");
  for (std::size_t i = 0; i < names.size(); ++i) {
    const Json& record = records[i + 1];
    EXPECT_EQ(RecordPath(record), names[i]) << record;
    EXPECT_EQ(record["outcome"], "rewritten") << record;
    EXPECT_EQ(record.contains("path_base64"), names[i][0] == '\xff') << record;
  }
  // Invalid bytes show as U+FFFD in "path"; the bidi override is escaped in the record's text.
  EXPECT_EQ(records[5]["path"], "\xef\xbf\xbd\xef\xbf\xbd not utf-8.png");
  EXPECT_NE(result.out[6].find("\"\\u202egnp.png\""), std::string::npos) << result.out[6];
}

// A newline-separated list skips empty lines; a list that can't be read is named on standard
// error and fails the run, and the other paths still run; an empty list finds no PNG file.
TEST_F(ConsoleTest, FilesFromSkipsEmptyLinesAndAMissingListFailsTheRun) {
  WriteBytes(folder_ / "a.png", testpng::SimplePng(kSmall, 1));
  WriteBytes(folder_ / "b c.png", testpng::SimplePng(kSmall, 2));
  WriteBytes(folder_ / "list",
             {'\n', 'a', '.', 'p', 'n', 'g', '\n', '\n', 'b', ' ', 'c', '.', 'p', 'n', 'g', '\n'});
  const Result listed = Run("--json --no-backup --files-from list", "", folder_.path());
  EXPECT_EQ(listed.status, 0) << listed.err;
  std::vector<Json> records = Records(listed);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["path"], "a.png");
  EXPECT_EQ(records[1]["path"], "b c.png");

  const Result missing =
      Run("--json --no-backup --files-from=missing.txt --files-from list", "", folder_.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "pelagor: missing.txt: No such file or directory\n");
  EXPECT_EQ(Records(missing).size(), 2u);

  WriteBytes(folder_ / "empty", {});
  const Result empty = Run("--files-from empty", "", folder_.path());
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, (Lines{messages::kNoPngFound, "", messages::kAllDone, ""}));
}

// A list read by lines whose entry holds a NUL (find -print0 output without -0): the entry is
// named on standard error, escaped, and fails the run; it never reaches a file, which cut at the
// NUL would be "d/f.png" itself. The other entries still run.
TEST_F(ConsoleTest, FilesFromRefusesALineHoldingANul) {
  fs::create_directory(folder_ / "d");
  const testpng::Bytes png = testpng::SimplePng(kSmall);
  WriteBytes(folder_ / "d/f.png", png);
  WriteBytes(folder_ / "d/h.png", png);
  const std::string list("d/f.png\0\nd/h.png\n", 17);
  WriteBytes(folder_ / "list", testpng::Bytes(list.begin(), list.end()));
  for (const char* options : {"-n --files-from list", "-t 2 --files-from list"}) {
    const Result result = Run(options, "", folder_.path());
    EXPECT_EQ(result.status, 1) << options;
    EXPECT_EQ(result.err, "pelagor: list: d/f.png\\x00: a listed name holds a NUL byte (use -0)\n");
    ASSERT_EQ(result.out.size(), 6u) << testing::PrintToString(result.out);
    ExpectRewrittenBlock(result.out, 0, "d/h.png");
    EXPECT_EQ(ReadBytes(folder_ / "d/f.png"), png);
  }
  EXPECT_EQ(NamesIn(folder_ / "d"), (std::set<std::string>{"_h.png", "f.png", "h.png"}));
}

// A list written with CRLF line ends: each name ends before its CR, not "No such file".
TEST_F(ConsoleTest, FilesFromTakesCrlfLineEnds) {
  WriteBytes(folder_ / "a.png", testpng::SimplePng(kSmall, 1));
  WriteBytes(folder_ / "b.png", testpng::SimplePng(kSmall, 2));
  const std::string list = "a.png\r\nb.png\r\n";
  WriteBytes(folder_ / "list", testpng::Bytes(list.begin(), list.end()));
  const Result result = Run("--no-backup --files-from list", "", folder_.path());
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(result.out.size(), 10u) << testing::PrintToString(result.out);
  ExpectRewrittenBlock(result.out, 0, "a.png");
  ExpectRewrittenBlock(result.out, 4, "b.png");
}

// Two hard links to one file in one batch, side by side: the second is the same file, which the
// first rewrites (and links to a backup) meanwhile. It runs after the first and is rewritten in
// turn; it never fails.
TEST_F(ConsoleTest, TwoHardLinksToOneFileBothSucceed) {
  const testpng::Bytes png = testpng::SimplePng({64, 64, 8, 2, 0}, 3);
  WriteBytes(folder_ / "a.png", png);
  fs::create_hard_link(folder_ / "a.png", folder_ / "b.png");
  // Without the result store: the second run must rewrite both again, not find them done.
  for (const char* options : {"-t 2 --no-cache", "-t 2 --no-cache --no-backup"}) {
    const Result result = Run(std::string(options) + " a.png b.png", "", folder_.path());
    EXPECT_EQ(result.status, 0) << options << testing::PrintToString(result.out);
    ASSERT_EQ(result.out.size(), 10u) << testing::PrintToString(result.out);
    ExpectRewrittenBlock(result.out, 0, "a.png");
    ExpectRewrittenBlock(result.out, 4, "b.png");
    EXPECT_TRUE(testpng::SameImage(ReadBytes(folder_ / "a.png"), png));
    EXPECT_TRUE(testpng::SameImage(ReadBytes(folder_ / "b.png"), png));
  }
}

// The cases pelagor-cli.exe runs on Windows too, with the same expectations.
class SharedConsoleCase : public ConsoleTest,
                          public testing::WithParamInterface<console_cases::ConsoleCase> {};

TEST_P(SharedConsoleCase, BehavesAsOnEverySystem) {
  console_cases::CheckCase(
      GetParam(), folder_ / "case", "pelagor",
      [this](const fs::path& cwd, const std::vector<std::string>& args) {
        std::string quoted;
        for (const std::string& arg : args) quoted += Quoted(arg) + " ";
        const Result result = Run(quoted, "", cwd);
        return console_cases::CommandResult{result.status, result.out, result.err};
      });
}

INSTANTIATE_TEST_SUITE_P(Table, SharedConsoleCase, testing::ValuesIn(console_cases::SharedCases()),
                         [](const testing::TestParamInfo<console_cases::ConsoleCase>& info) {
                           return info.param.name;
                         });
