// Hostile inputs and odd files: a huge declared image with almost no data, a zlib bomb, sparse
// files past 2 GiB, empty files, FIFOs and devices, symbolic links, and paths at and past the
// platform's limits. Each is either refused with the file left as it was, or rewritten whole.
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "recompress/memory_budget.h"
#include "recompress/messages.h"
#include "recompress/recompress_file.h"
#include "recompress/zopfli_options.h"
#include "tests/fake_front_end.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using testpng::Bytes;
using testpng::PngWithIdat;
using testpng::ZeroBomb;
using Lines = std::vector<std::string>;

namespace {

const testpng::ImageFormat kSmall{6, 5, 8, 2, 0};

Lines RunFile(const fs::path& path, bool backup) {
  Lines lines;
  RecompressFile([&](std::string_view line) { lines.emplace_back(line); }, path, backup);
  return lines;
}

bool IsResultLine(const std::string& line) {
  return line.rfind("压缩文件完毕。", 0) == 0;
}

// True when `rewritten` is a complete file whose image data equals that of `original`.
bool SameImage(const Bytes& rewritten, const Bytes& original) {
  Bytes a, b;
  return testpng::AllCrcsValid(rewritten) && testpng::ChunkTypes(rewritten).back() == "IEND" &&
         testpng::Inflate(testpng::JoinedIdat(rewritten), a) &&
         testpng::Inflate(testpng::JoinedIdat(original), b) && a == b;
}

class HostileTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    FillZopfliOptions();
    SetMemoryBudget(std::uint64_t{4} << 30);  // the same outcome on every machine
  }
  static void TearDownTestSuite() { SetMemoryBudget(0); }
  // Every entry below the folder, relative to it; links are listed, not followed.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder_.path())) {
      names.insert(entry.path().lexically_relative(folder_.path()).generic_string());
    }
    return names;
  }
  TempFolder folder_;
};

}  // namespace

// --- Image data that does not fit its header ----------------------------------------------------

TEST(ZeroBomb, IsACompleteStreamOfThatManyZeros) {
  Bytes raw;
  ASSERT_TRUE(testpng::Inflate(ZeroBomb(3 << 20), raw));
  EXPECT_EQ(raw, Bytes(3 << 20, 0));
}

struct DataCase {
  const char* name;
  testpng::ImageFormat format;
  Bytes stream;
  bool rewritten;  // else "异常的PNG文件。" and the file unchanged
};

class ImageData : public HostileTest, public testing::WithParamInterface<DataCase> {};

TEST_P(ImageData, IsRefusedOrRewrittenByWhatItHolds) {
  const Bytes input = PngWithIdat(GetParam().format, GetParam().stream);
  const fs::path path = folder_ / "hostile.png";
  WriteBytes(path, input);
  const Lines lines = RunFile(path, true);
  ASSERT_EQ(lines.size(), GetParam().rewritten ? 4u : 3u);
  if (GetParam().rewritten) {
    EXPECT_TRUE(IsResultLine(lines[2])) << lines[2];
    EXPECT_TRUE(SameImage(ReadBytes(path), input));
    EXPECT_EQ(ReadBytes(folder_ / "_hostile.png"), input);
  } else {
    EXPECT_EQ(lines, (Lines{path.string(), messages::kMalformedPng, ""}));
    EXPECT_EQ(ReadBytes(path), input);
    EXPECT_EQ(Names(), std::set<std::string>{"hostile.png"});
  }
}

// The room is what IHDR implies (65535 × 65535 RGBA: 17 GB); the buffer grows only with the data,
// so a few bytes cost a few bytes, unless the room's recompression could not fit in the memory
// budget at all (4 GiB in these tests): then nothing is inflated.
INSTANTIATE_TEST_SUITE_P(
    Table, ImageData,
    testing::Values(
        DataCase{"HugeHeaderAFewTruncatedBytes",
                 {65535, 65535, 8, 6, 0},
                 {0x78, 0x9C, 0x63, 0x00},
                 false},
        DataCase{"RoomBeyondTheMemoryBudgetAFewCompleteBytes",
                 {65535, 65535, 8, 6, 0},
                 testpng::ZlibCompress({0, 1, 2}),
                 false},
        DataCase{"RoomWithinTheMemoryBudgetAFewCompleteBytes",
                 {65535, 4096, 8, 0, 0},
                 testpng::ZlibCompress({0, 1, 2}),
                 true},
        DataCase{"HugeHeaderNoBytesAtAll", {65535, 65535, 16, 6, 1}, {0x78}, false},
        DataCase{"BombOf1GiBBehindA64x64Header", {64, 64, 8, 2, 0}, ZeroBomb(1u << 30), false},
        // Grey, 8 bits, 1 × 1: one filter byte and one pixel.
        DataCase{"OneByteOverTheRoom", {1, 1, 8, 0, 0}, testpng::ZlibCompress(Bytes(3, 0)), false},
        DataCase{"ExactlyTheRoom", {1, 1, 8, 0, 0}, testpng::ZlibCompress(Bytes(2, 0)), true},
        // Colour type 5 is not PNG's: the old room, (1 × 16 + 4) × 1.
        DataCase{
            "OneByteOverTheOldRoom", {1, 1, 8, 5, 0}, testpng::ZlibCompress(Bytes(21, 0)), false},
        DataCase{"ExactlyTheOldRoom", {1, 1, 8, 5, 0}, testpng::ZlibCompress(Bytes(20, 0)), true},
        // The old 32-bit room of 16384 × 16384 grey wrapped to 65,536 bytes.
        DataCase{
            "AMiBWhereTheOld32BitRoomWrapped", {16384, 16384, 8, 0, 0}, ZeroBomb(1 << 20), true}),
    [](const testing::TestParamInfo<DataCase>& info) { return std::string(info.param.name); });

// --- Files that are not what they seem --------------------------------------------------------

TEST_F(HostileTest, SparseFilesOf2GiBAndMoreAreRefusedUnread) {
  const Bytes png = testpng::SimplePng(kSmall);
  // 2^32 + png.size() would pass for a file of png.size() bytes if the size were cut to 32 bits.
  for (std::uint64_t size : {std::uint64_t{1} << 31, (std::uint64_t{1} << 32) + png.size(),
                             std::uint64_t{5} << 30, std::uint64_t{1} << 40}) {
    const fs::path path = folder_ / "sparse.png";
    WriteBytes(path, png);
    fs::resize_file(path, size);
    EXPECT_EQ(RunFile(path, true), (Lines{path.string(), messages::kCannotOpen, ""})) << size;
    EXPECT_EQ(fs::file_size(path), size);
    EXPECT_EQ(Names(), std::set<std::string>{"sparse.png"});
    fs::remove(path);
  }
}

TEST_F(HostileTest, AnEmptyFileIsNotAPngAndStaysEmpty) {
  const fs::path path = folder_ / "empty.png";
  WriteBytes(path, {});
  EXPECT_EQ(RunFile(path, true), (Lines{path.string(), messages::kNotPng, ""}));
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(Names(), std::set<std::string>{"empty.png"});
}

// Opening a FIFO or a device can have effects of its own (a writer let through, a tape rewound),
// so neither is even opened: inotify sees every open of the FIFO.
TEST_F(HostileTest, AFifoIsRefusedWithoutBeingOpened) {
  const fs::path fifo = folder_ / "fifo.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, fifo.c_str(), IN_OPEN), 0);

  EXPECT_EQ(RunFile(fifo, true), (Lines{fifo.string(), messages::kCannotOpen, ""}));

  char events[4096];
  EXPECT_EQ(read(watch, events, sizeof events), -1) << "the FIFO was opened";
  close(watch);
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_EQ(Names(), std::set<std::string>{"fifo.png"});
}

TEST_F(HostileTest, ADeviceIsRefusedByPathAndThroughALink) {
  const fs::path link = folder_ / "null.png";
  fs::create_symlink("/dev/null", link);
  EXPECT_EQ(RunFile("/dev/null", true), (Lines{"/dev/null", messages::kCannotOpen, ""}));
  EXPECT_EQ(RunFile(link, true), (Lines{link.string(), messages::kCannotOpen, ""}));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_FALSE(fs::exists("/dev/_null"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(Names(), std::set<std::string>{"null.png"});
}

TEST_F(HostileTest, AFolderWalkMeetingAFifoAndADeviceGoesOn) {
  const fs::path pics = folder_ / "pics";
  fs::create_directory(pics);
  ASSERT_EQ(mkfifo((pics / "a-fifo.png").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", pics / "b-zero.png");
  const Bytes png = testpng::SimplePng(kSmall);
  WriteBytes(pics / "c.png", png);
  fake::Reset(false);
  DropListHandle drop{{pics}};

  BatchThread(&drop);

  EXPECT_EQ(fake::Lines(), (Lines{(pics / "a-fifo.png").string(), messages::kCannotOpen, "",
                                  (pics / "b-zero.png").string(), messages::kCannotOpen, "",
                                  (pics / "c.png").string(), messages::kAboutToRecompress,
                                  ResultLine(static_cast<long long>(png.size()),
                                             static_cast<long long>(fs::file_size(pics / "c.png"))),
                                  "", messages::kAllDone, ""}));
  EXPECT_TRUE(fs::is_fifo(pics / "a-fifo.png"));
  EXPECT_TRUE(fs::is_symlink(pics / "b-zero.png"));
}

// --- Symbolic links ---------------------------------------------------------------------------
// A link is followed: the file it points to is rewritten in place (its backup beside it), and the
// link stays a link. A link that leads nowhere is a file that can't be opened.

TEST_F(HostileTest, ALinkAndItsTargetInOneWalkLeaveOneConsistentFile) {
  const fs::path pics = folder_ / "pics";
  fs::create_directory(pics);
  const Bytes png = testpng::SimplePng(kSmall, 4);
  WriteBytes(pics / "a.png", png);
  fs::create_symlink("a.png", pics / "link.png");
  fake::Reset(true);
  DropListHandle drop{{pics}};

  BatchThread(&drop);

  const Lines lines = fake::Lines();
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[4], (pics / "link.png").string());
  EXPECT_TRUE(IsResultLine(lines[2]) && IsResultLine(lines[6]));
  EXPECT_TRUE(fs::is_symlink(pics / "link.png"));
  EXPECT_EQ(fs::read_symlink(pics / "link.png"), "a.png");
  EXPECT_TRUE(SameImage(ReadBytes(pics / "a.png"), png));
  // The second pass found the first pass's backup and kept it: the untouched original.
  EXPECT_EQ(ReadBytes(pics / "_a.png"), png);
  EXPECT_EQ(Names(), (std::set<std::string>{"pics", "pics/_a.png", "pics/a.png", "pics/link.png"}));
}

TEST_F(HostileTest, ALinkIntoAnotherFolderRewritesTheTargetThere) {
  fs::create_directory(folder_ / "real");
  const Bytes png = testpng::SimplePng(kSmall, 5);
  WriteBytes(folder_ / "real" / "a.png", png);
  fs::create_symlink(folder_ / "real" / "a.png", folder_ / "link.png");
  const Lines lines = RunFile(folder_ / "link.png", true);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(IsResultLine(lines[2]));
  EXPECT_TRUE(fs::is_symlink(folder_ / "link.png"));
  EXPECT_TRUE(SameImage(ReadBytes(folder_ / "real" / "a.png"), png));
  EXPECT_EQ(ReadBytes(folder_ / "real" / "_a.png"), png);
  EXPECT_EQ(Names(), (std::set<std::string>{"link.png", "real", "real/a.png", "real/_a.png"}));
}

TEST_F(HostileTest, DanglingAndLoopingLinksCannotBeOpenedAndStayAsTheyAre) {
  fs::create_symlink("nowhere.png", folder_ / "dangling.png");
  fs::create_symlink("loop-b.png", folder_ / "loop-a.png");
  fs::create_symlink("loop-a.png", folder_ / "loop-b.png");
  for (const char* name : {"dangling.png", "loop-a.png"}) {
    EXPECT_EQ(RunFile(folder_ / name, true),
              (Lines{(folder_ / name).string(), messages::kCannotOpen, ""}));
  }
  EXPECT_EQ(fs::read_symlink(folder_ / "dangling.png"), "nowhere.png");
  EXPECT_EQ(fs::read_symlink(folder_ / "loop-a.png"), "loop-b.png");
  EXPECT_EQ(Names(), (std::set<std::string>{"dangling.png", "loop-a.png", "loop-b.png"}));
}

// --- Paths at and past the platform's limits ----------------------------------------------------
// NAME_MAX bytes per name, PATH_MAX bytes per path including the terminating zero. Paths this long
// can only be made and checked step by step, relative to an open folder.

class DeepFolder {
 public:
  // A chain of folders under `base` such that `base` + the chain + "/" + `nameLength` bytes is
  // exactly `pathLength` bytes long.
  DeepFolder(const fs::path& base, std::size_t pathLength, std::size_t nameLength) : base_(base) {
    std::size_t left = pathLength - base.native().size() - 1 - nameLength;
    fd_ = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (left > 0) {
      // Each step is "/" + name; keep the last step at least two bytes long.
      std::size_t step = std::min<std::size_t>(left, 201);
      if (left - step == 1) --step;
      const std::string name(step - 1, 'd');
      mkdirat(fd_, name.c_str(), 0700);
      const int next = openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd_);
      fd_ = next;
      path_ += "/" + name;
      left -= step;
    }
  }
  DeepFolder(const DeepFolder&) = delete;
  DeepFolder& operator=(const DeepFolder&) = delete;
  ~DeepFolder() { close(fd_); }

  // The full path of `name` inside, as a string the platform may refuse.
  fs::path operator/(const std::string& name) const { return base_.native() + path_ + "/" + name; }
  void Write(const std::string& name, const Bytes& bytes) const {
    const int fd = openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name.size();
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }
  Bytes Read(const std::string& name) const {
    Bytes bytes;
    const int fd = openat(fd_, name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    std::uint8_t buffer[4096];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
      bytes.insert(bytes.end(), buffer, buffer + got);
    }
    close(fd);
    return bytes;
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    DIR* dir = fdopendir(dup(fd_));
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
    return names;
  }

 private:
  fs::path base_;
  std::string path_;
  int fd_ = -1;
};

// Removes a tree too deep for path-based removal, step by step.
void RemoveDeepTree(int parent, const char* name) {
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    DIR* dir = fdopendir(fd);
    std::vector<std::string> entries;
    while (const dirent* entry = readdir(dir)) {
      const std::string child = entry->d_name;
      if (child != "." && child != "..") entries.push_back(child);
    }
    for (const std::string& child : entries) {
      if (unlinkat(fd, child.c_str(), 0) != 0) RemoveDeepTree(fd, child.c_str());
    }
    closedir(dir);
  }
  unlinkat(parent, name, AT_REMOVEDIR);
}

class LongPathTest : public HostileTest {
 protected:
  void TearDown() override {
    const int fd = open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    RemoveDeepTree(fd, "deep");
    close(fd);
  }
  fs::path Base() {
    fs::create_directory(folder_ / "deep");
    return folder_ / "deep";
  }
  const Bytes png_ = testpng::SimplePng(kSmall, 6);
};

TEST_F(LongPathTest, ANameOfNameMaxBytesIsRewrittenThoughNoBackupNameFits) {
  const std::string name = std::string(NAME_MAX - 4, 'n') + ".png";
  const fs::path path = Base() / name;
  WriteBytes(path, png_);
  const Lines lines = RunFile(path, true);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(IsResultLine(lines[2])) << lines[2];
  EXPECT_TRUE(SameImage(ReadBytes(path), png_));
  // "_" + a NAME_MAX name can't exist: as with any failed backup, the file is still rewritten.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(Base())) names.insert(entry.path().filename());
  EXPECT_EQ(names, std::set<std::string>{name});
}

TEST_F(LongPathTest, ThePathOfPathMaxMinusOneBytesIsRewritten) {
  const std::string name = std::string(60, 'n') + ".png";
  const DeepFolder deep(Base(), PATH_MAX - 1, name.size());
  deep.Write(name, png_);
  ASSERT_EQ((deep / name).native().size(), PATH_MAX - 1u);
  const Lines lines = RunFile(deep / name, false);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(IsResultLine(lines[2])) << lines[2];
  EXPECT_TRUE(SameImage(deep.Read(name), png_));
  EXPECT_EQ(deep.Names(), std::set<std::string>{name});
}

TEST_F(LongPathTest, PathsOfPathMaxBytesAndMoreCannotBeOpenedAndAreLeftAlone) {
  for (std::size_t length : {std::size_t{PATH_MAX}, std::size_t{PATH_MAX} + 1000}) {
    const std::string name = std::string(60, 'n') + ".png";
    const DeepFolder deep(Base(), length, name.size());
    deep.Write(name, png_);
    EXPECT_EQ(RunFile(deep / name, true),
              (Lines{(deep / name).string(), messages::kCannotOpen, ""}));
    EXPECT_EQ(deep.Read(name), png_);
    EXPECT_EQ(deep.Names(), std::set<std::string>{name});
  }
}

TEST_F(LongPathTest, AWalkListsWhatItFindsAndReportsWhatCannotBeOpened) {
  // The dropped folder itself is short enough; the name inside makes the path too long.
  const std::string name = std::string(250, 'n') + ".png";
  const DeepFolder deep(Base(), PATH_MAX - 100, 1);
  deep.Write(name, png_);
  const fs::path dropped = (deep / "x").parent_path();
  fake::Reset(true);
  DropListHandle drop{{dropped}};

  BatchThread(&drop);

  EXPECT_EQ(fake::Lines(), (Lines{dropped.string() + "/" + name, messages::kCannotOpen, "",
                                  messages::kAllDone, ""}));
  EXPECT_EQ(deep.Read(name), png_);
  EXPECT_EQ(deep.Names(), std::set<std::string>{name});
}
