// The Windows file-system seam on a real (Wine) file system: reading only regular files with the
// identity of what was read, the temporary file's name and exclusivity, backups that never
// replace and never take the original's name away (a hard link, else a copy from memory), the
// final move, the folder listing, SaveSafely's undo of every step when one of them fails, and a
// file changed by another program left as that program left it.
#include "platform/file_system.h"
#include "platform/interrupt.h"
#include "platform/memory_limits.h"

#include <gtest/gtest.h>

#include <windows.h>
// sddl.h needs windows.h first.
#include <sddl.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "file/options.h"
#include "file/recompress_file.h"
#include "file/safe_save.h"
#include "platform/fault_injection.h"
#include "platform/file_stream.h"
#include "report/messages.h"
#include "support/memory_budget.h"
#include "tests/png_builder.h"
#include "tests/run_file.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using testpng::Bytes;

namespace {

// The seam's calls by path, each through a handle on the path's folder as the save takes one.
ReadStatus ReadRegularFile(const fs::path& path, std::uint64_t maxSize,
                           std::vector<std::uint8_t>& bytes, FileIdentity& identity,
                           const std::function<bool(std::uint64_t)>& reserve) {
  return ReadRegularFile(OpenFolderOf(path), path.filename(), maxSize, bytes, identity, reserve);
}
bool IdentifyFile(const fs::path& path, FileIdentity& identity) {
  return IdentifyFile(OpenFolderOf(path), path.filename(), identity);
}
FileHandle CreateTempFileBeside(const fs::path& target, const FileIdentity& original,
                                fs::path& tempPath) {
  const FolderHandle folder = OpenFolderOf(target);
  fs::path tempName;
  TempFileClaim claim;
  FileHandle file = CreateTempFileBeside(folder, target.filename(), original, tempName, claim);
  tempPath = folder.PathOf(tempName);
  return file;
}
BackupResult MakeBackup(const fs::path& target, const fs::path& backup,
                        std::span<const std::uint8_t> bytes, const FileIdentity& original) {
  TempFileClaim claim;  // records nothing on Windows
  return MakeBackup(OpenFolderOf(target), target.filename(), backup.filename(), bytes, original,
                    claim);
}
bool MoveIntoPlace(const fs::path& temp, const fs::path& target) {
  // Windows does not check what it replaces: the identity is not asked.
  return MoveIntoPlace(OpenFolderOf(target), temp.filename(), target.filename(), FileIdentity{}) ==
         MoveResult::Moved;
}
bool SaveSafely(const fs::path& target, const OriginalFile& original,
                std::span<const std::uint8_t> bytes, bool backup) {
  return SaveSafely(OpenFolderOf(target), target.filename(), original, bytes,
                    SaveChoices{.backup = backup});
}

// A reservation that takes any size.
bool AnySize(std::uint64_t) {
  return true;
}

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
  FileIdentity identity;
  EXPECT_EQ(ReadRegularFile(file, 100, bytes, identity, AnySize), ReadStatus::Ok);
  EXPECT_EQ(bytes, (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(ReadRegularFile(file, 4, bytes, identity, AnySize), ReadStatus::TooLarge);
  std::uint64_t asked = 0;
  const auto refuse = [&](std::uint64_t size) {
    asked = size;
    return false;
  };
  EXPECT_EQ(ReadRegularFile(file, 100, bytes, identity, refuse), ReadStatus::Refused);
  EXPECT_EQ(asked, 5u);
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(ReadRegularFile(folder_ / "dir.png", 100, bytes, identity, AnySize),
            ReadStatus::CannotOpen);
  EXPECT_EQ(ReadRegularFile(folder_ / "missing.png", 100, bytes, identity, AnySize),
            ReadStatus::CannotOpen);
  EXPECT_EQ(ReadRegularFile(L"NUL", 100, bytes, identity, AnySize), ReadStatus::CannotOpen)
      << "a device";
  // A NUL in the name or in a folder's name would name another file: nothing is opened.
  const std::wstring withNul[] = {
      file.native() + std::wstring(1, L'\0'),
      (folder_.path().native() + std::wstring(1, L'\0') + L"x") + L"\\a.png"};
  for (const std::wstring& path : withNul) {
    EXPECT_EQ(ReadRegularFile(fs::path(path), 100, bytes, identity, AnySize),
              ReadStatus::CannotOpen);
  }
  SetFaultHook(
      [](FaultPoint point, const fs::path&, std::uint64_t) { return point == FaultPoint::Read; });
  EXPECT_EQ(ReadRegularFile(file, 100, bytes, identity, AnySize), ReadStatus::ReadFailed);
}

// The identity read with the file is what the name shows until the file is written or replaced.
TEST_F(FileSystemWin, TheIdentityTellsAWrittenOrReplacedFile) {
  const fs::path file = folder_ / "a.png";
  WriteBytes(file, {1, 2, 3});
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(file, past);
  std::vector<std::uint8_t> bytes;
  FileIdentity read, now;
  ASSERT_EQ(ReadRegularFile(file, 100, bytes, read, AnySize), ReadStatus::Ok);
  EXPECT_EQ(read.size, 3u);
  ASSERT_TRUE(IdentifyFile(file, now));
  EXPECT_EQ(now, read);

  WriteBytes(file, {3, 2, 1});  // the same size, written now
  ASSERT_TRUE(IdentifyFile(file, now));
  EXPECT_NE(now, read);

  fs::last_write_time(file, past);
  WriteBytes(folder_ / "b.png", {1, 2, 3});
  fs::last_write_time(folder_ / "b.png", past);
  ASSERT_TRUE(IdentifyFile(folder_ / "b.png", now));
  EXPECT_NE(now.index, read.index) << "another file";
  EXPECT_FALSE(IdentifyFile(folder_ / "missing.png", now));
}

TEST_F(FileSystemWin, TemporaryFilesAreNewBesideTheTargetAndNeverPng) {
  const fs::path target = folder_ / "a.png";
  WriteBytes(target, {9});
  FileIdentity read;
  ASSERT_TRUE(IdentifyFile(target, read));
  fs::path first, second, third;
  FileHandle one = CreateTempFileBeside(target, read, first);
  FileHandle two = CreateTempFileBeside(target, read, second);
  ASSERT_TRUE(one && two);
  // The new file takes its security from the file read: beside another file, none is made.
  FileIdentity another = read;
  ++another.index;
  EXPECT_FALSE(CreateTempFileBeside(target, another, third));
  EXPECT_EQ(folder_.Names().size(), 3u);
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

// Reads `path` whole as the safe save's caller does.
struct ReadOriginal {
  explicit ReadOriginal(const fs::path& path) {
    EXPECT_EQ(ReadRegularFile(path, 1 << 20, bytes, identity, AnySize), ReadStatus::Ok);
  }
  OriginalFile File() const { return {bytes, identity}; }
  std::vector<std::uint8_t> bytes;
  FileIdentity identity;
};

TEST_F(FileSystemWin, BackupIsAHardLinkAndNeverReplacesAnOlderOne) {
  const fs::path original = folder_ / "a.png";
  const fs::path backup = folder_ / "_a.png";
  WriteBytes(original, {1});
  const ReadOriginal first(original);
  EXPECT_EQ(MakeBackup(original, backup, first.bytes, first.identity), BackupResult::Linked);
  EXPECT_EQ(ReadBytes(original), (Bytes{1})) << "the original stays under its name";
  EXPECT_EQ(ReadBytes(backup), (Bytes{1}));
  FileIdentity linked;
  ASSERT_TRUE(IdentifyFile(backup, linked));
  EXPECT_EQ(linked.index, first.identity.index);

  fs::remove(original);
  WriteBytes(original, {2});
  const ReadOriginal second(original);
  EXPECT_EQ(MakeBackup(original, backup, second.bytes, second.identity), BackupResult::Exists);
  EXPECT_EQ(ReadBytes(backup), (Bytes{1}));
  EXPECT_EQ(ReadBytes(original), (Bytes{2}));
}

bool LinkRefused(FaultPoint point, const fs::path&, std::uint64_t) {
  return point == FaultPoint::Link;
}

TEST_F(FileSystemWin, WhereLinksAreRefusedTheBackupIsCopiedFromMemory) {
  const fs::path original = folder_ / "a.png";
  const fs::path backup = folder_ / "_a.png";
  WriteBytes(original, {1, 2, 3});
  fs::last_write_time(original, fs::file_time_type::clock::now() - std::chrono::hours(1000));
  const auto past = fs::last_write_time(original);  // as the file system keeps it
  const ReadOriginal read(original);
  WriteBytes(original, {9, 9, 9});  // the copy comes from the bytes read, not from the disk
  SetFaultHook(LinkRefused);
  EXPECT_EQ(MakeBackup(original, backup, read.bytes, read.identity), BackupResult::Copied);
  EXPECT_EQ(ReadBytes(backup), (Bytes{1, 2, 3}));
  EXPECT_EQ(fs::last_write_time(backup), past);
  EXPECT_EQ(ReadBytes(original), (Bytes{9, 9, 9}));

  // Never over an older backup.
  EXPECT_EQ(MakeBackup(original, backup, Bytes{7}, read.identity), BackupResult::Exists);
  EXPECT_EQ(ReadBytes(backup), (Bytes{1, 2, 3}));
}

TEST_F(FileSystemWin, ReplaceMovesTheNewFileOverTheOld) {
  WriteBytes(folder_ / "a.png", {1});
  WriteBytes(folder_ / "new.tmp", {2, 2});
  EXPECT_TRUE(MoveIntoPlace(folder_ / "new.tmp", folder_ / "a.png"));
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
  const ReadOriginal read(target);
  g_failAt = GetParam();
  SetFaultHook([](FaultPoint point, const fs::path&, std::uint64_t) {
    return point == g_failAt || (g_failAt == FaultPoint::Replace && point == FaultPoint::Link);
  });
  EXPECT_FALSE(SaveSafely(target, read.File(), Bytes(5000, 7), true));
  EXPECT_EQ(ReadBytes(target), original);
  EXPECT_EQ(folder_.Names(), (std::set<std::string>{"a.png"}));
}

INSTANTIATE_TEST_SUITE_P(EveryStep, SaveFaults,
                         testing::Values(FaultPoint::CreateTemp, FaultPoint::Permissions,
                                         FaultPoint::Write, FaultPoint::Close, FaultPoint::Identify,
                                         FaultPoint::Replace),
                         [](const testing::TestParamInfo<FaultPoint>& info) -> std::string {
                           return FaultPointName(info.param);
                         });

TEST_F(FileSystemWin, SaveWithBackupKeepsTheOldFileBesideTheNew) {
  const fs::path target = folder_ / "a.png";
  WriteBytes(target, {1, 2, 3});
  WriteBytes(folder_ / "_b.png", {4});
  const ReadOriginal read(target);
  ASSERT_TRUE(SaveSafely(target, read.File(), Bytes{7, 7}, true));
  EXPECT_EQ(ReadBytes(target), (Bytes{7, 7}));
  EXPECT_EQ(ReadBytes(folder_ / "_a.png"), (Bytes{1, 2, 3}));
  EXPECT_EQ(folder_.Names(), (std::set<std::string>{"a.png", "_a.png", "_b.png"}));
}

// Another program writes the file, or puts another file under its name, before the backup or
// the move: nothing of the save stays, the newer content keeps the name.
enum class Change { InPlace, RenamedOver };

struct ChangedCase {
  const char* name;
  int atCheck;  // the change comes at the file's n-th identity check (1: before the backup)
  Change change;
  bool linksRefused;
};

void PrintTo(const ChangedCase& c, std::ostream* out) {
  *out << c.name;
}

const ChangedCase* g_changed = nullptr;
fs::path g_target;
int g_checks = 0;

bool ChangeAtCheck(FaultPoint point, const fs::path& path, std::uint64_t) {
  if (point == FaultPoint::Link) return g_changed->linksRefused;
  if (point != FaultPoint::Identify || path != g_target || ++g_checks != g_changed->atCheck) {
    return false;
  }
  if (g_changed->change == Change::InPlace) {
    WriteBytes(path, {5, 5, 5, 5});
  } else {
    WriteBytes(path.native() + L".new", {5, 5, 5, 5});
    MoveFileExW((path.native() + L".new").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  return false;
}

class ChangedWhileSaving : public testing::TestWithParam<ChangedCase> {
 protected:
  void TearDown() override { SetFaultHook(nullptr); }
  TempFolder folder_;
};

TEST_P(ChangedWhileSaving, LeavesTheNewerContent) {
  g_target = folder_ / "a.png";
  WriteBytes(g_target, {1, 2, 3, 4});
  fs::last_write_time(g_target, fs::file_time_type::clock::now() - std::chrono::hours(24));
  const ReadOriginal read(g_target);
  g_changed = &GetParam();
  g_checks = 0;
  SetFaultHook(ChangeAtCheck);
  EXPECT_FALSE(SaveSafely(g_target, read.File(), Bytes{7, 7}, true));
  EXPECT_EQ(g_checks, GetParam().atCheck);
  EXPECT_EQ(ReadBytes(g_target), (Bytes{5, 5, 5, 5}));
  EXPECT_EQ(folder_.Names(), (std::set<std::string>{"a.png"}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ChangedWhileSaving,
    testing::Values(ChangedCase{.name = "InPlaceBeforeTheBackup",
                                .atCheck = 1,
                                .change = Change::InPlace,
                                .linksRefused = false},
                    ChangedCase{.name = "RenamedOverBeforeTheBackup",
                                .atCheck = 1,
                                .change = Change::RenamedOver,
                                .linksRefused = false},
                    ChangedCase{.name = "InPlaceBeforeTheMove",
                                .atCheck = 2,
                                .change = Change::InPlace,
                                .linksRefused = false},
                    ChangedCase{.name = "RenamedOverBeforeTheMoveAfterACopiedBackup",
                                .atCheck = 2,
                                .change = Change::RenamedOver,
                                .linksRefused = true}),
    [](const testing::TestParamInfo<ChangedCase>& info) { return std::string(info.param.name); });

// Who may open the file does not change: the new file and a copied backup get the original's
// DACL as it is, not what the folder passes on to new files. (Wine keeps no ACLs: it shows and
// sets the Unix permission bits as one, so under Wine the cases tell whether others may read.)
struct SecurityCase {
  const char* name;
  const wchar_t* folder;  // SDDL, "U" standing for the user running the test
  const wchar_t* file;
  bool linksRefused;
};

void PrintTo(const SecurityCase& c, std::ostream* out) {
  *out << c.name;
}

std::wstring UserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  alignas(TOKEN_USER) BYTE buffer[256];
  DWORD size = 0;
  std::wstring text;
  if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) {
    LPWSTR sid = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
      text = sid;
      LocalFree(sid);
    }
  }
  CloseHandle(token);
  return text;
}

std::wstring ForUser(std::wstring sddl) {
  const std::wstring user = UserSid();
  for (std::size_t at; (at = sddl.find(L";U)")) != std::wstring::npos;) {
    sddl.replace(at + 1, 1, user);
  }
  return sddl;
}

HANDLE OpenForSecurity(const fs::path& path, DWORD access) {
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The DACL of `path` as the system keeps it, in SDDL.
std::wstring DaclOf(const fs::path& path) {
  const HANDLE file = OpenForSecurity(path, READ_CONTROL);
  if (file == INVALID_HANDLE_VALUE) return L"(can't open)";
  BYTE descriptor[4096];
  DWORD size = 0;
  std::wstring text = L"(can't read)";
  LPWSTR sddl = nullptr;
  if (GetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, descriptor, sizeof descriptor,
                              &size) &&
      ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl, nullptr)) {
    text = sddl;
    LocalFree(sddl);
  }
  CloseHandle(file);
  return text;
}

bool SetDacl(const fs::path& path, const std::wstring& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return false;
  }
  const HANDLE file = OpenForSecurity(path, WRITE_DAC);
  const bool set = file != INVALID_HANDLE_VALUE &&
                   SetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, descriptor);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  LocalFree(descriptor);
  return set;
}

class KeepsTheSecurity : public testing::TestWithParam<SecurityCase> {
 protected:
  void TearDown() override { SetFaultHook(nullptr); }
  TempFolder folder_;
};

TEST_P(KeepsTheSecurity, OfTheOriginal) {
  const fs::path target = folder_ / "a.png";
  WriteBytes(target, {1, 2, 3});
  ASSERT_TRUE(SetDacl(folder_.path(), ForUser(GetParam().folder)));
  ASSERT_TRUE(SetDacl(target, ForUser(GetParam().file)));
  const std::wstring original = DaclOf(target);
  WriteBytes(folder_ / "unrelated.png", {4});  // what a new file in the folder gets
  const std::wstring given = DaclOf(folder_ / "unrelated.png");
  std::printf("[ DACL ] original %ls, new file in the folder %ls\n", original.c_str(),
              given.c_str());
  const ReadOriginal read(target);
  if (GetParam().linksRefused) SetFaultHook(LinkRefused);
  ASSERT_TRUE(SaveSafely(target, read.File(), Bytes{7, 7}, true));
  EXPECT_EQ(ReadBytes(target), (Bytes{7, 7}));
  EXPECT_EQ(DaclOf(target), original);
  EXPECT_EQ(DaclOf(folder_ / "_a.png"), original) << "the backup";
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeepsTheSecurity,
    testing::Values(SecurityCase{.name = "PrivateFileInASharedFolder",
                                 .folder = L"D:(A;OICI;FA;;;U)(A;OICI;FR;;;WD)",
                                 .file = L"D:P(A;;FA;;;U)",
                                 .linksRefused = false},
                    SecurityCase{.name = "PrivateFileInASharedFolderCopiedBackup",
                                 .folder = L"D:(A;OICI;FA;;;U)(A;OICI;FR;;;WD)",
                                 .file = L"D:P(A;;FA;;;U)",
                                 .linksRefused = true},
                    SecurityCase{.name = "SharedFileInAPrivateFolder",
                                 .folder = L"D:P(A;OICI;FA;;;U)",
                                 .file = L"D:P(A;;FA;;;U)(A;;FR;;;WD)",
                                 .linksRefused = false}),
    [](const testing::TestParamInfo<SecurityCase>& info) { return std::string(info.param.name); });

// The memory budget comes from the machine (GlobalMemoryStatusEx) and image data is charged to it
// as it really inflates: a huge header over a few bytes is rewritten, a bomb stops at the budget.
TEST_F(FileSystemWin, ImageDataIsChargedAsItInflates) {
  EXPECT_EQ(MemoryBudget(), std::min(PhysicalMemory(), AddressSpaceLimit()) / 2);
  EXPECT_GT(MemoryBudget(), std::uint64_t{0});
  FillZopfliOptions();
  SetMemoryBudget(std::uint64_t{64} << 20);
  const fs::path huge = folder_ / "huge.png", bomb = folder_ / "bomb.png";
  const Bytes hugeInput =
      testpng::PngWithIdat({65535, 65535, 8, 6, 0}, testpng::ZlibCompress({0, 1}));
  const Bytes bombInput = testpng::PngWithIdat({64, 64, 8, 2, 0}, testpng::ZeroBomb(1u << 30));
  WriteBytes(huge, hugeInput);
  WriteBytes(bomb, bombInput);
  const Lines hugeLines = RunFile(huge, true);
  const Lines bombLines = RunFile(bomb, true);
  SetMemoryBudget(0);
  ASSERT_EQ(hugeLines.size(), 4u);
  EXPECT_TRUE(IsResultLine(hugeLines[2])) << hugeLines[2];
  EXPECT_TRUE(testpng::SameImage(ReadBytes(huge), hugeInput));
  EXPECT_EQ(ReadBytes(folder_ / "_huge.png"), hugeInput);
  EXPECT_EQ(bombLines, (std::vector<std::string>{PathForLog(bomb), messages::kMalformedPng, ""}));
  EXPECT_EQ(ReadBytes(bomb), bombInput);
  EXPECT_EQ(folder_.Names(), (std::set<std::string>{"_huge.png", "bomb.png", "huge.png"}));
}
