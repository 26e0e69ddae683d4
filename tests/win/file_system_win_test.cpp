// The Windows file-system seam on a real (Wine) file system: reading only regular files, the
// temporary file's name and exclusivity, backups that never replace, the final move, the folder
// listing, and SaveSafely's undo of every step when one of them fails.
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/fault_injection.h"
#include "recompress/safe_save.h"
#include "tests/png_builder.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using testpng::Bytes;

namespace {

class FileSystemWin : public testing::Test {
 protected:
  void TearDown() override { SetFaultHook(nullptr); }
  TempFolder folder_;
};

}  // namespace

TEST_F(FileSystemWin, PathForLogIsUtf8) {
  EXPECT_EQ(PathForLog(NativePath(L"C:\\图片\\a.png")),
            reinterpret_cast<const char*>(u8"C:\\图片\\a.png"));
  EXPECT_EQ(PathForLog(NativePath()), "");
}

TEST_F(FileSystemWin, ReadsRegularFilesOnly) {
  const fs::path file = folder_ / "a.png";
  WriteBytes(file, {1, 2, 3, 4, 5});
  fs::create_directory(folder_ / "dir.png");
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(ReadRegularFile(file, 100, bytes), ReadStatus::Ok);
  EXPECT_EQ(bytes, (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(ReadRegularFile(file, 4, bytes), ReadStatus::TooLarge);
  EXPECT_EQ(ReadRegularFile(folder_ / "dir.png", 100, bytes), ReadStatus::CannotOpen);
  EXPECT_EQ(ReadRegularFile(folder_ / "missing.png", 100, bytes), ReadStatus::CannotOpen);
  EXPECT_EQ(ReadRegularFile(L"NUL", 100, bytes), ReadStatus::CannotOpen) << "a device";
  SetFaultHook(
      [](FaultPoint point, const fs::path&, std::uint64_t) { return point == FaultPoint::Read; });
  EXPECT_EQ(ReadRegularFile(file, 100, bytes), ReadStatus::ReadFailed);
}

TEST_F(FileSystemWin, TemporaryFilesAreNewBesideTheTargetAndNeverPng) {
  const fs::path target = folder_ / "a.png";
  WriteBytes(target, {9});
  fs::path first, second;
  FileHandle one = CreateTempFileBeside(target, first);
  FileHandle two = CreateTempFileBeside(target, second);
  ASSERT_TRUE(one && two);
  EXPECT_NE(first, second);
  for (const fs::path& temp : {first, second}) {
    EXPECT_EQ(temp.parent_path(), target.parent_path());
    EXPECT_NE(temp.extension(), ".png");
    EXPECT_EQ(fs::file_size(temp), 0u);
  }
  const Bytes data = {1, 2, 3};
  EXPECT_TRUE(WriteAll(one.get(), first, data));
  EXPECT_TRUE(FlushAndClose(std::move(one), first));
  EXPECT_EQ(ReadBytes(first), data);
  EXPECT_EQ(ReadBytes(target), (Bytes{9})) << "the target is not touched";
}

TEST_F(FileSystemWin, BackupNeverReplacesAnOlderOne) {
  const fs::path original = folder_ / "a.png";
  const fs::path backup = folder_ / "_a.png";
  WriteBytes(original, {1});
  EXPECT_EQ(MakeBackup(original, backup), BackupResult::Moved);
  EXPECT_FALSE(fs::exists(original));
  EXPECT_EQ(ReadBytes(backup), (Bytes{1}));

  WriteBytes(original, {2});
  EXPECT_EQ(MakeBackup(original, backup), BackupResult::Failed);
  EXPECT_EQ(ReadBytes(backup), (Bytes{1}));
  EXPECT_EQ(ReadBytes(original), (Bytes{2}));
  EXPECT_FALSE(RenameNoReplace(original, backup));
}

TEST_F(FileSystemWin, ReplaceMovesTheNewFileOverTheOld) {
  WriteBytes(folder_ / "a.png", {1});
  WriteBytes(folder_ / "new.tmp", {2, 2});
  EXPECT_TRUE(ReplaceFile(folder_ / "new.tmp", folder_ / "a.png"));
  EXPECT_EQ(ReadBytes(folder_ / "a.png"), (Bytes{2, 2}));
  EXPECT_FALSE(fs::exists(folder_ / "new.tmp"));
}

TEST_F(FileSystemWin, FoldersAndUnreadablePathsAreWalked) {
  WriteBytes(folder_ / "a.png", {1});
  fs::create_directory(folder_ / "sub");
  EXPECT_TRUE(TreatAsFolder(folder_.path()));
  EXPECT_TRUE(TreatAsFolder(folder_ / "sub"));
  EXPECT_FALSE(TreatAsFolder(folder_ / "a.png"));
  EXPECT_TRUE(TreatAsFolder(folder_ / "missing")) << "the walk then finds nothing";
}

TEST_F(FileSystemWin, ListsEveryEntryButDotAndDotDot) {
  WriteBytes(folder_ / "b.png", {1});
  WriteBytes(folder_.path() / L"图.PNG", {1});
  fs::create_directory(folder_ / "x.png");
  fs::create_directory(folder_ / "sub");
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(ListFolder(folder_.path(), entries));
  // The file system's order is kept, so compare as a set.
  std::set<std::pair<std::wstring, bool>> seen;
  for (const FolderEntry& entry : entries) seen.insert({entry.name.native(), entry.isFolder});
  EXPECT_EQ(entries.size(), seen.size());
  EXPECT_EQ(seen, (std::set<std::pair<std::wstring, bool>>{
                      {L"b.png", false}, {L"图.PNG", false}, {L"x.png", true}, {L"sub", true}}));
  EXPECT_FALSE(ListFolder(folder_ / "missing", entries));
  EXPECT_TRUE(entries.empty());
}

// Every step of the safe save failing in turn: the original stays whole under its own name,
// a backup made is undone, and no temporary file remains.
class SaveFaults : public testing::TestWithParam<FaultPoint> {
 protected:
  void TearDown() override { SetFaultHook(nullptr); }
  TempFolder folder_;
};

FaultPoint g_failAt;

TEST_P(SaveFaults, LeaveTheOriginalUntouched) {
  const fs::path target = folder_ / "a.png";
  const Bytes original = testpng::SimplePng({8, 8, 8, 2, 0}, 1);
  WriteBytes(target, original);
  g_failAt = GetParam();
  SetFaultHook([](FaultPoint point, const fs::path&, std::uint64_t) { return point == g_failAt; });
  EXPECT_FALSE(SaveSafely(target, Bytes(5000, 7), true));
  EXPECT_EQ(ReadBytes(target), original);
  EXPECT_EQ(folder_.Names(), (std::set<std::string>{"a.png"}));
}

INSTANTIATE_TEST_SUITE_P(EveryStep, SaveFaults,
                         testing::Values(FaultPoint::CreateTemp, FaultPoint::Write,
                                         FaultPoint::Close, FaultPoint::Replace),
                         [](const testing::TestParamInfo<FaultPoint>& info) -> std::string {
                           switch (info.param) {
                             case FaultPoint::CreateTemp:
                               return "CreateTemp";
                             case FaultPoint::Write:
                               return "Write";
                             case FaultPoint::Close:
                               return "Close";
                             default:
                               return "Replace";
                           }
                         });

TEST_F(FileSystemWin, SaveWithBackupKeepsTheOldFileBesideTheNew) {
  const fs::path target = folder_ / "a.png";
  WriteBytes(target, {1, 2, 3});
  WriteBytes(folder_ / "_b.png", {4});
  ASSERT_TRUE(SaveSafely(target, Bytes{7, 7}, true));
  EXPECT_EQ(ReadBytes(target), (Bytes{7, 7}));
  EXPECT_EQ(ReadBytes(folder_ / "_a.png"), (Bytes{1, 2, 3}));
  EXPECT_EQ(folder_.Names(), (std::set<std::string>{"a.png", "_a.png", "_b.png"}));
}
