// The pelagor command run for real: standard output line by line, exit status, usage errors,
// and nothing but log lines on standard output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "recompress/messages.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

struct Result {
  int status;
  Lines out;
  std::string err;
};

class ConsoleTest : public testing::Test {
 protected:
  // Runs pelagor with `args` (already quoted), standard error to a file (not a terminal).
  Result Run(const std::string& args) {
    const fs::path out = folder_ / "stdout.txt", err = folder_ / "stderr.txt";
    const std::string command = std::string("'") + PELAGOR_EXE + "' " + args + " >'" +
                                out.string() + "' 2>'" + err.string() + "' </dev/null";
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
  static std::string Quoted(const fs::path& p) {
    std::string quoted = p.string();  // appended to, not prepended: GCC 12 warns on "'" + s
    quoted.insert(quoted.begin(), '\'');
    quoted.push_back('\'');
    return quoted;
  }

  TempFolder folder_;
};

}  // namespace

TEST_F(ConsoleTest, PrintsTheLogAndSucceeds) {
  fs::create_directory(folder_ / "pics");
  WriteBytes(folder_ / "pics" / "a.png", testpng::SimplePng({5, 5, 8, 6, 0}));
  const Result result = Run(Quoted(folder_ / "pics"));
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string listed = (folder_ / "pics").string() + "/a.png";
  ASSERT_EQ(result.out.size(), 6u);
  EXPECT_EQ(result.out[0], listed);
  EXPECT_EQ(result.out[1], messages::kAboutToRecompress);
  EXPECT_EQ(result.out[2].rfind("压缩文件完毕。    文件：", 0), 0u);
  EXPECT_EQ(Lines(result.out.begin() + 3, result.out.end()), (Lines{"", messages::kAllDone, ""}));
  EXPECT_EQ(result.err, "");  // no progress when standard error is not a terminal
  EXPECT_TRUE(fs::exists(folder_ / "pics" / "_a.png"));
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

struct UsageCase {
  const char* args;
  int status;
  const char* firstLine;  // of standard output; empty when it must stay empty
};

class ConsoleUsage : public ConsoleTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(ConsoleUsage, AnswersWithoutProcessingAnything) {
  const Result result = Run(GetParam().args);
  EXPECT_EQ(result.status, GetParam().status);
  if (*GetParam().firstLine == '\0') {
    EXPECT_TRUE(result.out.empty());
    EXPECT_NE(result.err.find("Usage: pelagor"), std::string::npos);
  } else {
    ASSERT_FALSE(result.out.empty());
    EXPECT_EQ(result.out[0], GetParam().firstLine);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleUsage,
    testing::Values(UsageCase{"", 2, ""}, UsageCase{"--", 2, ""}, UsageCase{"--fast x.png", 2, ""},
                    UsageCase{"--version", 0, "Pelagor v1.2"},
                    UsageCase{"--help", 0, "Usage: pelagor [--no-backup] [--] PATH..."}));
