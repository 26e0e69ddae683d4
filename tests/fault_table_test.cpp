// File-system faults injected through the platform seam while a whole batch runs: for each fault,
// the exact log, what is left on disk (the original under its own name, or a complete rewritten
// file, with or without its backup), no temporary file, and the batch going on with the next file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "file/options.h"
#include "file/recompress_file.h"
#include "platform/fault_injection.h"
#include "report/messages.h"
#include "tests/fake_front_end.h"
#include "tests/table_case.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using testpng::Bytes;
using Lines = std::vector<std::string>;

namespace {

using table::PrintTo;

// What the fault leaves of pics/2/b.png.
enum class Left {
  Untouched,              // b.png holds the original bytes, nothing else in its folder
  Rewritten,              // b.png is a complete rewritten file with the same image data, no backup
  RewrittenBesideBackup,  // as Rewritten, and _b.png holds the original bytes
  Shrunk,  // another program cut b.png in half while it was read; nothing else changed
  Gone,    // another program deleted b.png before it was opened; nothing was created
};

struct FaultCase {
  const char* name;
  FaultHook hook;
  std::uint64_t diskFullAt = 0;  // for the disk-full hook: the byte at which the disk is full
  bool backup;
  bool listed;                   // whether b.png reaches the work list
  const char* status = nullptr;  // b's status line after "准备重新压缩。"; nullptr: the result line
  bool aboutToRecompress;  // whether b's block has "准备重新压缩。"
  Left left;
};

const FaultCase* g_case = nullptr;
fs::path g_pics;
bool g_shrunk = false;

bool IsB(const fs::path& path) {
  return path.parent_path() == g_pics / "2" && path.filename().string().rfind("b.png", 0) == 0;
}
bool IsBackupOfB(const fs::path& path) {
  return path == g_pics / "2" / "_b.png";
}

bool OpenFails(FaultPoint point, const fs::path& path, std::uint64_t) {
  return point == FaultPoint::OpenForReading && IsB(path);
}
bool ReadFails(FaultPoint point, const fs::path& path, std::uint64_t) {
  return point == FaultPoint::Read && IsB(path);
}
// Another program truncates the file between its size being taken and its bytes being read.
bool FileShrinks(FaultPoint point, const fs::path& path, std::uint64_t) {
  if (point == FaultPoint::Read && IsB(path) && !g_shrunk) {
    fs::resize_file(path, fs::file_size(path) / 2);
    g_shrunk = true;
  }
  return false;
}
// Another program deletes the file between the folder walk and the open.
bool FileVanishes(FaultPoint point, const fs::path& path, std::uint64_t) {
  if (point == FaultPoint::OpenForReading && IsB(path)) fs::remove(path);
  return false;
}
bool DiskFull(FaultPoint point, const fs::path& path, std::uint64_t offset) {
  return point == FaultPoint::Write && IsB(path) && offset > g_case->diskFullAt;
}
bool CreateTempFails(FaultPoint point, const fs::path& path, std::uint64_t) {
  return point == FaultPoint::CreateTemp && IsB(path);
}
bool CloseFails(FaultPoint point, const fs::path& path, std::uint64_t) {
  return point == FaultPoint::Close && IsB(path);
}
bool BackupFails(FaultPoint point, const fs::path& path, std::uint64_t) {
  return point == FaultPoint::Backup && IsB(path);
}
bool ReplaceFails(FaultPoint point, const fs::path& path, std::uint64_t) {
  return point == FaultPoint::Replace && IsB(path);
}
// Hard links refused (protected links, a file system without them): the backup is a copy.
bool LinkRefused(FaultPoint point, const fs::path& path, std::uint64_t) {
  return point == FaultPoint::Link && IsB(path);
}
// As above, and the final move fails: the copy is removed again.
bool ReplaceFailsAfterCopiedBackup(FaultPoint point, const fs::path& path, std::uint64_t) {
  return (point == FaultPoint::Link || point == FaultPoint::Replace) && IsB(path);
}
// As above, and the disk fills up while the copy is written: no backup, so no rewrite either.
bool DiskFullWhileCopyingTheBackup(FaultPoint point, const fs::path& path, std::uint64_t offset) {
  return (point == FaultPoint::Link && IsB(path)) ||
         (point == FaultPoint::Write && IsBackupOfB(path) && offset > 30);
}
bool PermissionsRefused(FaultPoint point, const fs::path& path, std::uint64_t) {
  return point == FaultPoint::Permissions && IsB(path);
}
bool IdentityUnknown(FaultPoint point, const fs::path& path, std::uint64_t) {
  return point == FaultPoint::Identify && IsB(path);
}
bool FolderUnreadable(FaultPoint point, const fs::path& path, std::uint64_t) {
  return point == FaultPoint::ListFolder && path == g_pics / "2";
}

const char* const kCannotOpen = messages::kCannotOpen;
const char* const kSaveFailed = messages::kSaveFailed;

const FaultCase kCases[] = {
    {.name = "OpenFails",
     .hook = OpenFails,
     .backup = true,
     .listed = true,
     .status = kCannotOpen,
     .aboutToRecompress = false,
     .left = Left::Untouched},
    {.name = "ReadFails",
     .hook = ReadFails,
     .backup = true,
     .listed = true,
     .status = kCannotOpen,
     .aboutToRecompress = false,
     .left = Left::Untouched},
    {.name = "ShortRead",
     .hook = FileShrinks,
     .backup = true,
     .listed = true,
     .status = kCannotOpen,
     .aboutToRecompress = false,
     .left = Left::Shrunk},
    {.name = "VanishesBetweenListingAndOpening",
     .hook = FileVanishes,
     .backup = true,
     .listed = true,
     .status = kCannotOpen,
     .aboutToRecompress = false,
     .left = Left::Gone},
    {.name = "CreatingTheTemporaryFileFails",
     .hook = CreateTempFails,
     .backup = true,
     .listed = true,
     .status = kSaveFailed,
     .aboutToRecompress = true,
     .left = Left::Untouched},
    {.name = "DiskFullAtByte0",
     .hook = DiskFull,
     .backup = true,
     .listed = true,
     .status = kSaveFailed,
     .aboutToRecompress = true,
     .left = Left::Untouched},
    {.name = "DiskFullAtByte1",
     .hook = DiskFull,
     .diskFullAt = 1,
     .backup = false,
     .listed = true,
     .status = kSaveFailed,
     .aboutToRecompress = true,
     .left = Left::Untouched},
    {.name = "DiskFullInsideTheSignature",
     .hook = DiskFull,
     .diskFullAt = 7,
     .backup = true,
     .listed = true,
     .status = kSaveFailed,
     .aboutToRecompress = true,
     .left = Left::Untouched},
    {.name = "DiskFullInsideIhdr",
     .hook = DiskFull,
     .diskFullAt = 20,
     .backup = false,
     .listed = true,
     .status = kSaveFailed,
     .aboutToRecompress = true,
     .left = Left::Untouched},
    {.name = "DiskFullInsideIdat",
     .hook = DiskFull,
     .diskFullAt = 45,
     .backup = true,
     .listed = true,
     .status = kSaveFailed,
     .aboutToRecompress = true,
     .left = Left::Untouched},
    {.name = "DiskFullOneByteBeforeTheEnd",
     .hook = DiskFull,
     .diskFullAt = ~std::uint64_t{0},  // set from the rewritten size in the test
     .backup = true,
     .listed = true,
     .status = kSaveFailed,
     .aboutToRecompress = true,
     .left = Left::Untouched},
    {.name = "CloseFails",
     .hook = CloseFails,
     .backup = true,
     .listed = true,
     .status = kSaveFailed,
     .aboutToRecompress = true,
     .left = Left::Untouched},
    {.name = "BackupFails",
     .hook = BackupFails,
     .backup = true,
     .listed = true,
     .status = kSaveFailed,
     .aboutToRecompress = true,
     .left = Left::Untouched},
    {.name = "FinalMoveFails",
     .hook = ReplaceFails,
     .backup = true,
     .listed = true,
     .status = kSaveFailed,
     .aboutToRecompress = true,
     .left = Left::Untouched},
    {.name = "FinalMoveFailsWithoutBackup",
     .hook = ReplaceFails,
     .backup = false,
     .listed = true,
     .status = kSaveFailed,
     .aboutToRecompress = true,
     .left = Left::Untouched},
    {.name = "LinkRefusedSoTheBackupIsCopied",
     .hook = LinkRefused,
     .backup = true,
     .listed = true,
     .aboutToRecompress = true,
     .left = Left::RewrittenBesideBackup},
    {.name = "FinalMoveFailsAfterACopiedBackup",
     .hook = ReplaceFailsAfterCopiedBackup,
     .backup = true,
     .listed = true,
     .status = kSaveFailed,
     .aboutToRecompress = true,
     .left = Left::Untouched},
    {.name = "DiskFullWhileCopyingTheBackup",
     .hook = DiskFullWhileCopyingTheBackup,
     .backup = true,
     .listed = true,
     .status = kSaveFailed,
     .aboutToRecompress = true,
     .left = Left::Untouched},
    {.name = "PermissionBitsCannotBeKept",
     .hook = PermissionsRefused,
     .backup = true,
     .listed = true,
     .status = kSaveFailed,
     .aboutToRecompress = true,
     .left = Left::Untouched},
    {.name = "IdentityCannotBeTold",
     .hook = IdentityUnknown,
     .backup = true,
     .listed = true,
     .status = kSaveFailed,
     .aboutToRecompress = true,
     .left = Left::Untouched},
    {.name = "FolderUnreadableMidWalk",
     .hook = FolderUnreadable,
     .backup = true,
     .listed = false,
     .aboutToRecompress = false,
     .left = Left::Untouched},
};

const testpng::ImageFormat kSmall{9, 7, 8, 2, 0};

class FaultTable : public testing::TestWithParam<FaultCase> {
 protected:
  static void SetUpTestSuite() { FillZopfliOptions(); }
  void TearDown() override {
    SetFaultHook(nullptr);
    g_case = nullptr;
  }
  TempFolder folder_;
};

TEST_P(FaultTable, OnlyTheFaultyFileFailsAndNothingIsLost) {
  FaultCase fault = GetParam();
  g_pics = folder_ / "pics";
  const fs::path a = g_pics / "1" / "a.png", b = g_pics / "2" / "b.png", c = g_pics / "3" / "c.png";
  std::vector<Bytes> originals;
  for (const fs::path& file : {a, b, c}) {
    fs::create_directories(file.parent_path());
    originals.push_back(testpng::SimplePng(kSmall, static_cast<std::uint32_t>(originals.size())));
    WriteBytes(file, originals.back());
  }
  if (fault.diskFullAt == ~std::uint64_t{0}) {
    // One byte short of the rewritten file: learn its size from a copy rewritten beforehand.
    const fs::path probe = folder_ / "probe.png";
    WriteBytes(probe, originals[1]);
    RecompressFile([](std::string_view) {}, probe, SaveChoices{.backup = false});
    fault.diskFullAt = fs::file_size(probe) - 1;
    fs::remove(probe);
  }
  g_case = &fault;
  g_shrunk = false;
  SetFaultHook(fault.hook);
  fake::Reset(fault.backup);
  DropListHandle drop{{g_pics}};

  BatchThread(&drop);
  SetFaultHook(nullptr);

  auto rewritten = [](const fs::path& path, const Bytes& original) {
    return Lines{path.string(), messages::kAboutToRecompress,
                 ResultLine(static_cast<long long>(original.size()),
                            static_cast<long long>(fs::file_size(path))),
                 ""};
  };
  Lines expected = rewritten(a, originals[0]);
  if (fault.listed) {
    expected.push_back(b.string());
    if (fault.aboutToRecompress) expected.push_back(messages::kAboutToRecompress);
    expected.push_back(fault.status != nullptr
                           ? std::string(fault.status)
                           : ResultLine(static_cast<long long>(originals[1].size()),
                                        static_cast<long long>(fs::file_size(b))));
    expected.push_back("");
  }
  const Lines afterC = rewritten(c, originals[2]);
  expected.insert(expected.end(), afterC.begin(), afterC.end());
  expected.insert(expected.end(), {messages::kAllDone, ""});
  EXPECT_EQ(fake::Lines(), expected);

  // The files around the faulty one were rewritten as usual, with their backups when asked.
  for (int i : {0, 2}) {
    const fs::path& path = i == 0 ? a : c;
    EXPECT_TRUE(testpng::SameImage(ReadBytes(path), originals[i])) << path;
    std::set<std::string> names = {path.filename().string()};
    if (fault.backup) {
      std::string backup = path.filename().string();
      backup.insert(backup.begin(), '_');
      names.insert(backup);
      EXPECT_EQ(ReadBytes(path.parent_path() / backup), originals[i]);
    }
    std::set<std::string> found;
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
      found.insert(entry.path().filename().string());
    }
    EXPECT_EQ(found, names);
  }

  // The faulty file: never half-written, and no temporary file left beside it.
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(b.parent_path())) {
    found.insert(entry.path().filename().string());
  }
  switch (fault.left) {
    case Left::Untouched:
      EXPECT_EQ(found, std::set<std::string>{"b.png"});
      EXPECT_EQ(ReadBytes(b), originals[1]);
      break;
    case Left::Rewritten:
      EXPECT_EQ(found, std::set<std::string>{"b.png"});
      EXPECT_TRUE(testpng::SameImage(ReadBytes(b), originals[1]));
      break;
    case Left::RewrittenBesideBackup:
      EXPECT_EQ(found, (std::set<std::string>{"b.png", "_b.png"}));
      EXPECT_TRUE(testpng::SameImage(ReadBytes(b), originals[1]));
      EXPECT_EQ(ReadBytes(b.parent_path() / "_b.png"), originals[1]);
      break;
    case Left::Shrunk:
      EXPECT_EQ(found, std::set<std::string>{"b.png"});
      EXPECT_EQ(ReadBytes(b),
                Bytes(originals[1].begin(), originals[1].begin() + originals[1].size() / 2));
      break;
    case Left::Gone:
      EXPECT_TRUE(found.empty());
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Batch, FaultTable, testing::ValuesIn(kCases), table::CaseName());

}  // namespace
