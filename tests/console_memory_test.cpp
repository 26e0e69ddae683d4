// The pelagor command under real memory limits: an address-space limit over files whose bytes
// together would not fit it, and a small memory control group over zlib bombs. Every file that
// fits alone is rewritten, every bomb is refused, and the process is never killed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "report/messages.h"
#include "tests/sanitized.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

constexpr std::uint32_t kMiB = 1 << 20;

std::string Quoted(const fs::path& p) {
  std::string quoted = p.string();  // appended to, not prepended: GCC 12 warns on "'" + s
  quoted.insert(quoted.begin(), '\'');
  quoted.push_back('\'');
  return quoted;
}

struct ShellRun {
  bool signalled;  // the shell itself was ended by a signal
  int status;      // the shell's exit status: pelagor's, or 128 + the signal that ended it
  Lines out;       // pelagor's standard output
};

// Runs `prefix` and then pelagor with `args` in one shell, standard output to `out` and read
// back, standard error dropped.
ShellRun RunInShell(const std::string& prefix, const std::string& args, const fs::path& out) {
  std::string command = prefix;  // built by appending: GCC 12 warns on "literal" + string
  for (const std::string& part : {Quoted(PELAGOR_EXE), std::string(" "), args, std::string(" >"),
                                  Quoted(out), std::string(" 2>/dev/null </dev/null")}) {
    command += part;
  }
  const int raw = std::system(command.c_str());
  ShellRun run{WIFSIGNALED(raw), WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, {}};
  std::ifstream file(out);
  for (std::string line; std::getline(file, line);) run.out.push_back(line);
  return run;
}

// The four lines of a rewritten file.
void ExpectRewrittenBlock(const Lines& out, std::size_t at, const fs::path& path) {
  ASSERT_GE(out.size(), at + 4);
  EXPECT_EQ(out[at], path.string());
  EXPECT_EQ(out[at + 1], messages::kAboutToRecompress);
  EXPECT_EQ(out[at + 2].rfind("压缩文件完毕。    文件：", 0), 0u) << out[at + 2];
  EXPECT_EQ(out[at + 3], "");
}

// A memory control group (cgroup v1) below the one this process runs in, limited to `limit`
// bytes, removed again with the object. Made only where the machine lets this process (root, the
// v1 memory controller mounted at /sys/fs/cgroup/memory); else why() says what is missing.
class MemoryCgroup {
 public:
  explicit MemoryCgroup(std::uint64_t limit) {
    // Lines "ID:CONTROLLERS:PATH"; v1's memory controller is one of a list.
    std::ifstream groups("/proc/self/cgroup");
    std::string own;
    for (std::string line; std::getline(groups, line);) {
      const std::size_t first = line.find(':');
      const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
      if (second == std::string::npos) continue;
      std::string controllers = ",";  // appended to: GCC 12 warns on "literal" + string
      controllers += line.substr(first + 1, second - first - 1);
      controllers += ',';
      if (controllers.find(",memory,") != std::string::npos) own = line.substr(second + 1);
    }
    if (own.empty()) {
      why_ = "no cgroup v1 memory controller in /proc/self/cgroup";
      return;
    }
    static std::atomic<unsigned> counter{0};
    std::string name = "pelagor-test-";
    name += std::to_string(getpid());
    name += '-';
    name += std::to_string(counter++);
    const fs::path parent = fs::path("/sys/fs/cgroup/memory") / fs::path(own).relative_path();
    std::error_code error;
    if (!fs::create_directory(parent / name, error)) {
      why_ = "cannot make a memory cgroup in " + parent.string() + ": " + error.message();
      return;
    }
    path_ = parent / name;
    std::ofstream(path_ / "memory.limit_in_bytes") << limit << std::flush;
    if (std::ifstream(path_ / "memory.limit_in_bytes") >> limit_ && limit_ <= limit) return;
    why_ = "cannot limit the cgroup " + path_.string();
  }
  MemoryCgroup(const MemoryCgroup&) = delete;
  MemoryCgroup& operator=(const MemoryCgroup&) = delete;
  ~MemoryCgroup() {
    if (path_.empty()) return;
    std::error_code ignored;
    fs::remove(path_, ignored);  // its processes have ended: rmdir removes it
  }

  bool made() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  // Shell words that move the shell, and so whatever it starts next, into the group.
  std::string Enter() const {
    std::string words = "echo $$ >";
    words += Quoted(path_ / "cgroup.procs");
    return words += " && ";
  }
  // How many processes the kernel killed in the group for want of memory ("oom_kill N").
  std::uint64_t OomKills() const {
    std::ifstream control(path_ / "memory.oom_control");
    std::string key;
    std::uint64_t value = 0;
    while (control >> key >> value) {
      if (key == "oom_kill") return value;
    }
    return 0;
  }

 private:
  fs::path path_;
  std::uint64_t limit_ = 0;
  std::string why_;
};

}  // namespace

// Eight sparse PNGs of 300 MiB each (a large ancillary chunk) on eight threads under a 2 GiB
// address-space limit. The budget is then about 480 MiB (half of what is left once the pool's
// threads' stacks and arenas are counted): one file's bytes fit, two do not. The files used to be
// read all at once before anything was reserved, and some failed as "异常的PNG文件。"; now each
// waits for room before its bytes are read.
TEST(ConsoleMemory, LargeFilesUnderAnAddressSpaceLimitWaitForRoom) {
  if (kSanitized) {
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the limit";
  }
  TempFolder folder;
  const fs::path pics = folder / "pics";
  fs::create_directory(pics);
  for (std::uint32_t i = 0; i < 8; ++i) {
    std::string name = std::to_string(i);
    name += ".png";
    WritePngWithHole(pics / name, testpng::SimplePng({64, 64, 8, 6, 0}, i + 1), 300 * kMiB);
  }
  const ShellRun run =
      RunInShell("ulimit -v 2097152 && ", "--no-backup -t 8 " + Quoted(pics), folder / "out.txt");
  ASSERT_FALSE(run.signalled);
  EXPECT_EQ(run.status, 0);
  ASSERT_EQ(run.out.size(), 8 * 4 + 2u);
  for (std::uint32_t i = 0; i < 8; ++i) {
    std::string name = std::to_string(i);
    name += ".png";
    ExpectRewrittenBlock(run.out, 4 * i, pics / name);
    EXPECT_LT(fs::file_size(pics / name), kMiB) << name;  // the ancillary chunk is gone
  }
  EXPECT_EQ(Lines(run.out.end() - 2, run.out.end()), (Lines{messages::kAllDone, ""}));
}

// In a 256 MiB memory group (a budget of 128 MiB) three bombs of 1 GiB behind a header with room
// for all of it run beside a normal file and a huge header over a few bytes. Each bomb's buffer
// grows only while the budget the files share holds it, so the kernel kills nothing: the bombs
// are refused, the other two rewritten.
TEST(ConsoleMemory, BombsInASmallMemoryGroupAreRefusedAndNothingIsKilled) {
  if (kSanitized) {
    GTEST_SKIP() << "a sanitizer's shadow memory and quarantine need more than the group's limit";
  }
  MemoryCgroup group(256 * kMiB);
  if (!group.made()) GTEST_SKIP() << "no memory cgroup to run in: " << group.why();
  TempFolder folder;
  const fs::path pics = folder / "pics";
  fs::create_directory(pics);
  const testpng::Bytes bomb =
      testpng::PngWithIdat({16384, 16384, 8, 6, 0}, testpng::ZeroBomb(std::uint64_t{1} << 30));
  for (const char* name : {"b0.png", "b1.png", "b2.png"}) WriteBytes(pics / name, bomb);
  WriteBytes(pics / "a.png", testpng::SimplePng({300, 300, 8, 6, 0}, 5));
  WriteBytes(pics / "c.png",
             testpng::PngWithIdat({65535, 65535, 8, 6, 0}, testpng::ZlibCompress({0, 1, 2})));

  const ShellRun run =
      RunInShell(group.Enter(), "--no-backup -t 4 " + Quoted(pics), folder / "out.txt");
  ASSERT_FALSE(run.signalled);
  EXPECT_NE(run.status, 128 + 9) << "killed";
  EXPECT_EQ(run.status, 1);  // some files failed
  EXPECT_EQ(group.OomKills(), 0u);
  ASSERT_EQ(run.out.size(), 2 * 4 + 3 * 3 + 2u);
  ExpectRewrittenBlock(run.out, 0, pics / "a.png");
  for (std::size_t i = 0; i < 3; ++i) {
    std::string name = "b";
    name += std::to_string(i) + ".png";
    EXPECT_EQ(Lines(run.out.begin() + 4 + 3 * i, run.out.begin() + 7 + 3 * i),
              (Lines{(pics / name).string(), messages::kMalformedPng, ""}));
    EXPECT_EQ(ReadBytes(pics / name), bomb);
  }
  ExpectRewrittenBlock(run.out, 13, pics / "c.png");
  EXPECT_EQ(Lines(run.out.end() - 2, run.out.end()), (Lines{messages::kAllDone, ""}));
}

// Two copies of one 1024 × 1024 image at two threads under a 512 MiB address-space limit: the
// deflate's parts side by side would need more than the whole budget, one after another they fit
// it alone, but not beside the other file. The second used to wait for the side-by-side total,
// more than the budget, and was refused as "异常的PNG文件。"; each now waits for what it needs.
TEST(ConsoleMemory, FilesThatFitAloneAreNeverRefusedBesideEachOther) {
  if (kSanitized) {
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the limit";
  }
  TempFolder folder;
  const testpng::ImageFormat format{1024, 1024, 8, 2, 0};
  testpng::Bytes raw;  // a smooth gradient: Zopfli is quick on it
  for (std::uint32_t y = 0; y < 1024; ++y) {
    raw.push_back(0);
    for (std::uint32_t x = 0; x < 3 * 1024; ++x)
      raw.push_back(static_cast<std::uint8_t>((x + y) / 4));
  }
  const testpng::Bytes png = testpng::PngWithIdat(format, testpng::ZlibCompress(raw));
  WriteBytes(folder / "a.png", png);
  WriteBytes(folder / "b.png", png);
  const ShellRun run = RunInShell(
      "ulimit -v 524288 && ",
      "-n -t 2 " + Quoted(folder / "a.png") + " " + Quoted(folder / "b.png"), folder / "out.txt");
  ASSERT_FALSE(run.signalled);
  EXPECT_EQ(run.status, 0) << testing::PrintToString(run.out);
  ASSERT_EQ(run.out.size(), 2 * 4 + 2u) << testing::PrintToString(run.out);
  ExpectRewrittenBlock(run.out, 0, folder / "a.png");
  ExpectRewrittenBlock(run.out, 4, folder / "b.png");
}

// A list of three million paths under a 256 MiB address-space limit: there is no room for its
// paths, and the run says so and goes on without them (exit status 1); the allocation failure
// never ends the process, and the path named on the command line is still rewritten.
TEST(ConsoleMemory, AListWithoutRoomIsRefusedAndTheRunGoesOn) {
  if (kSanitized) {
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than the limit";
  }
  TempFolder folder;
  {
    std::ofstream list(folder / "list");
    for (int i = 0; i < 3'000'000; ++i) list << "d/" << i << ".png\n";
  }
  WriteBytes(folder / "a.png", testpng::SimplePng({8, 8, 8, 2, 0}));
  const ShellRun run =
      RunInShell("ulimit -v 262144 && ",
                 "-t 1 --files-from " + Quoted(folder / "list") + " " + Quoted(folder / "a.png"),
                 folder / "out.txt");
  ASSERT_FALSE(run.signalled);
  EXPECT_EQ(run.status, 1);
  ASSERT_EQ(run.out.size(), 4 + 2u) << testing::PrintToString(run.out);
  ExpectRewrittenBlock(run.out, 0, folder / "a.png");
}
