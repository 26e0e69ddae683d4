// Hostile inputs and odd files: a huge declared image with almost no data, a zlib bomb, sparse
// files past 2 GiB, empty files, FIFOs and devices, symbolic links. Each is either refused with the
// file left as it was, or rewritten whole.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "batch/work_list.h"
#include "file/options.h"
#include "file/recompress_file.h"
#include "report/messages.h"
#include "support/memory_budget.h"
#include "tests/fake_front_end.h"
#include "tests/run_file.h"
#include "tests/table_case.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using testpng::Bytes;
using testpng::PngWithIdat;
using testpng::ZeroBomb;

namespace {

const testpng::ImageFormat kSmall{6, 5, 8, 2, 0};

class HostileTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    FillZopfliOptions();
    SetMemoryBudget(std::uint64_t{4} << 30);  // the same outcome on every machine
  }
  static void TearDownTestSuite() { SetMemoryBudget(0); }
  TempFolder folder_;
};

}  // namespace

// --- Image data that does not fit its header ----------------------------------------------------

TEST(ZeroBomb, IsACompleteStreamOfThatManyZeros) {
  Bytes raw;
  ASSERT_TRUE(testpng::Inflate(ZeroBomb(3 << 20), raw));
  EXPECT_EQ(raw, Bytes(3 << 20, 0));
}

using table::PrintTo;

Bytes Joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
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
    EXPECT_TRUE(testpng::SameImage(ReadBytes(path), input));
    EXPECT_EQ(ReadBytes(folder_ / "_hostile.png"), input);
  } else {
    EXPECT_EQ(lines, (Lines{path.string(), messages::kMalformedPng, ""}));
    EXPECT_EQ(ReadBytes(path), input);
    EXPECT_EQ(folder_.Names(), std::set<std::string>{"hostile.png"});
  }
}

// The room is what IHDR implies (65535 × 65535 RGBA: 17 GB); the buffer grows only with the data
// and is charged to the memory budget (4 GiB in these tests) as it grows, so a few bytes cost a
// few bytes whatever the room, and a bomb stops at its room or at the budget.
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
                 true},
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
        // A decoder may read what follows the stream's end: dropping it would change the file.
        DataCase{"ASecondStreamAfterTheFirst",
                 {1, 1, 8, 0, 0},
                 Joined(testpng::ZlibCompress(Bytes(2, 0)), testpng::ZlibCompress(Bytes(2, 0))),
                 false},
        DataCase{"AByteAfterTheTrailer",
                 {1, 1, 8, 0, 0},
                 Joined(testpng::ZlibCompress(Bytes(2, 0)), Bytes{0}),
                 false},
        // The old 32-bit room of 16384 × 16384 grey wrapped to 65,536 bytes.
        DataCase{
            "AMiBWhereTheOld32BitRoomWrapped", {16384, 16384, 8, 0, 0}, ZeroBomb(1 << 20), true}),
    table::CaseName());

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
    EXPECT_EQ(folder_.Names(), std::set<std::string>{"sparse.png"});
    fs::remove(path);
  }
}

TEST_F(HostileTest, AnEmptyFileIsNotAPngAndStaysEmpty) {
  const fs::path path = folder_ / "empty.png";
  WriteBytes(path, {});
  EXPECT_EQ(RunFile(path, true), (Lines{path.string(), messages::kNotPng, ""}));
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(folder_.Names(), std::set<std::string>{"empty.png"});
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
  EXPECT_EQ(folder_.Names(), std::set<std::string>{"fifo.png"});
}

TEST_F(HostileTest, ADeviceIsRefusedByPathAndThroughALink) {
  const fs::path link = folder_ / "null.png";
  fs::create_symlink("/dev/null", link);
  EXPECT_EQ(RunFile("/dev/null", true), (Lines{"/dev/null", messages::kCannotOpen, ""}));
  EXPECT_EQ(RunFile(link, true), (Lines{link.string(), messages::kCannotOpen, ""}));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_FALSE(fs::exists("/dev/_null"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(folder_.Names(), std::set<std::string>{"null.png"});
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

  // The link to the device is not followed by the walk; followed (-L), the device is refused.
  EXPECT_EQ(fake::Lines(), (Lines{(pics / "a-fifo.png").string(), messages::kCannotOpen, "",
                                  (pics / "c.png").string(), messages::kAboutToRecompress,
                                  ResultLine(static_cast<long long>(png.size()),
                                             static_cast<long long>(fs::file_size(pics / "c.png"))),
                                  "", messages::kAllDone, ""}));
  EXPECT_TRUE(fs::is_fifo(pics / "a-fifo.png"));
  EXPECT_TRUE(fs::is_symlink(pics / "b-zero.png"));

  g_walkFollowsLinks = true;
  fake::Reset(false);
  DropListHandle again{{pics}};
  BatchThread(&again);
  g_walkFollowsLinks = false;
  const Lines lines = fake::Lines();
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[3], (pics / "b-zero.png").string());
  EXPECT_EQ(lines[4], messages::kCannotOpen);
  EXPECT_TRUE(fs::is_symlink(pics / "b-zero.png"));
}

// --- Symbolic links ---------------------------------------------------------------------------
// A link named by the user is followed: the file it points to is rewritten in place (its backup
// beside it), and the link stays a link. A link that leads nowhere is a file that can't be opened.
// The folder walk skips the links it finds, unless asked to follow them (the console's -L).

TEST_F(HostileTest, AFolderWalkSkipsTheLinksItFinds) {
  const fs::path pics = folder_ / "pics";
  fs::create_directories(folder_ / "elsewhere" / "inside");
  fs::create_directory(pics);
  const Bytes png = testpng::SimplePng(kSmall, 4);
  for (const char* name : {"pics/a.png", "elsewhere/b.png", "elsewhere/inside/c.png"}) {
    WriteBytes(folder_ / name, png);
  }
  fs::create_symlink("a.png", pics / "link.png");
  fs::create_symlink(folder_ / "elsewhere" / "b.png", pics / "b.png");
  fs::create_directory_symlink(folder_ / "elsewhere", pics / "sub");
  fs::create_directory_symlink(folder_ / "elsewhere", pics / "sub.png");
  fake::Reset(true);
  DropListHandle drop{{pics}};

  BatchThread(&drop);

  const Lines lines = fake::Lines();
  ASSERT_EQ(lines.size(), 6u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[0], (pics / "a.png").string());
  EXPECT_TRUE(IsResultLine(lines[2]));
  for (const char* name : {"elsewhere/b.png", "elsewhere/inside/c.png"}) {
    EXPECT_EQ(ReadBytes(folder_ / name), png) << name;
  }
  EXPECT_EQ(NamesIn(folder_ / "elsewhere"),
            (std::set<std::string>{"b.png", "inside", "inside/c.png"}));
}

TEST_F(HostileTest, ALinkAndItsTargetInOneWalkThatFollowsLinksLeaveOneConsistentFile) {
  const fs::path pics = folder_ / "pics";
  fs::create_directory(pics);
  const Bytes png = testpng::SimplePng(kSmall, 4);
  WriteBytes(pics / "a.png", png);
  fs::create_symlink("a.png", pics / "link.png");
  fake::Reset(true);
  DropListHandle drop{{pics}};

  g_walkFollowsLinks = true;
  BatchThread(&drop);
  g_walkFollowsLinks = false;

  const Lines lines = fake::Lines();
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[4], (pics / "link.png").string());
  EXPECT_TRUE(IsResultLine(lines[2]) && IsResultLine(lines[6]));
  EXPECT_TRUE(fs::is_symlink(pics / "link.png"));
  EXPECT_EQ(fs::read_symlink(pics / "link.png"), "a.png");
  EXPECT_TRUE(testpng::SameImage(ReadBytes(pics / "a.png"), png));
  // The second pass found the first pass's backup and kept it: the untouched original.
  EXPECT_EQ(ReadBytes(pics / "_a.png"), png);
  EXPECT_EQ(folder_.Names(),
            (std::set<std::string>{"pics", "pics/_a.png", "pics/a.png", "pics/link.png"}));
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
  EXPECT_TRUE(testpng::SameImage(ReadBytes(folder_ / "real" / "a.png"), png));
  EXPECT_EQ(ReadBytes(folder_ / "real" / "_a.png"), png);
  EXPECT_EQ(folder_.Names(),
            (std::set<std::string>{"link.png", "real", "real/a.png", "real/_a.png"}));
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
  EXPECT_EQ(folder_.Names(), (std::set<std::string>{"dangling.png", "loop-a.png", "loop-b.png"}));
}

// A name holding a NUL byte names no file: cut at the NUL it would be another file's name ("a.png"
// itself, or the temporary name the original's own), so the file system layer refuses it whole,
// in a dry run and in a real one, and nothing on disk changes.
TEST_F(HostileTest, ANameHoldingANulReachesNoFile) {
  const Bytes png = testpng::SimplePng(kSmall);
  WriteBytes(folder_ / "a.png", png);
  const fs::path withNul = folder_ / std::string("a.png\0", 6);
  for (const SaveChoices& choices : {SaveChoices{.write = false}, SaveChoices{.backup = true}}) {
    EXPECT_EQ(RunFile(withNul, choices), (Lines{withNul.string(), messages::kCannotOpen, ""}));
  }
  EXPECT_EQ(ReadBytes(folder_ / "a.png"), png);
  EXPECT_EQ(folder_.Names(), std::set<std::string>{"a.png"});
}
