// A folder in a file's path swapped with another while the file is saved (as another user can
// do with a link in a folder it owns): every step after the open goes through the folder the file
// was read from, so the other folder never changes and nothing is left anywhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>

#include <filesystem>
#include <set>
#include <string>

#include "file/options.h"
#include "platform/fault_injection.h"
#include "tests/run_file.h"
#include "tests/table_case.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using testpng::Bytes;

namespace {

using table::PrintTo;

struct SwapCase {
  const char* name;
  FaultPoint point;  // the step before which the links are swapped
  bool backup;
};

const SwapCase* g_case = nullptr;
fs::path g_links;  // holds `sub`, the path's link to the victim's folder, and `other`
bool g_swapped = false;

// Exchanges `sub` and `other` in one step, the first time the save reaches the case's step.
bool SwapAtTheStep(FaultPoint point, const fs::path& path, std::uint64_t) {
  if (!g_swapped && point == g_case->point && path.parent_path() == g_links / "sub") {
    g_swapped = true;
    EXPECT_EQ(renameat2(AT_FDCWD, (g_links / "sub").c_str(), AT_FDCWD, (g_links / "other").c_str(),
                        RENAME_EXCHANGE),
              0);
  }
  return false;
}

class FolderSwap : public testing::TestWithParam<SwapCase> {
 protected:
  static void SetUpTestSuite() { FillZopfliOptions(); }
  void TearDown() override { SetFaultHook(nullptr); }
  TempFolder folder_;
};

}  // namespace

TEST_P(FolderSwap, TheFileIsSavedInTheFolderItWasReadFrom) {
  const fs::path victim = folder_ / "victim", elsewhere = folder_ / "elsewhere";
  fs::create_directory(victim);
  fs::create_directory(elsewhere);
  g_links = folder_ / "links";
  fs::create_directory(g_links);
  fs::create_directory_symlink(victim, g_links / "sub");
  fs::create_directory_symlink(elsewhere, g_links / "other");
  const Bytes original = testpng::SimplePng({9, 7, 8, 2, 0}, 3);
  const Bytes another = testpng::SimplePng({9, 7, 8, 2, 0}, 4);
  WriteBytes(victim / "a.png", original);
  WriteBytes(elsewhere / "a.png", another);
  g_case = &GetParam();
  g_swapped = false;
  SetFaultHook(SwapAtTheStep);

  const Lines lines = RunFile(g_links / "sub" / "a.png", GetParam().backup);
  SetFaultHook(nullptr);

  EXPECT_TRUE(g_swapped) << "the step was never reached";
  EXPECT_EQ(ReadBytes(elsewhere / "a.png"), another);
  EXPECT_EQ(NamesIn(elsewhere), std::set<std::string>{"a.png"});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(IsResultLine(lines[2])) << lines[2];
  EXPECT_TRUE(testpng::SameImage(ReadBytes(victim / "a.png"), original));
  if (GetParam().backup) {
    EXPECT_EQ(ReadBytes(victim / "_a.png"), original);
    EXPECT_EQ(NamesIn(victim), (std::set<std::string>{"_a.png", "a.png"}));
  } else {
    EXPECT_EQ(NamesIn(victim), std::set<std::string>{"a.png"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, FolderSwap,
    testing::Values(SwapCase{"BeforeTheRead", FaultPoint::Read, true},
                    SwapCase{"BeforeTheTemporaryFile", FaultPoint::CreateTemp, true},
                    SwapCase{"BeforeItsPermissions", FaultPoint::Permissions, true},
                    SwapCase{"BeforeTheWrite", FaultPoint::Write, true},
                    SwapCase{"BeforeTheClose", FaultPoint::Close, true},
                    SwapCase{"BeforeTheIdentityCheck", FaultPoint::Identify, true},
                    SwapCase{"BeforeTheBackup", FaultPoint::Backup, true},
                    SwapCase{"BeforeTheLink", FaultPoint::Link, true},
                    SwapCase{"BeforeTheMove", FaultPoint::Replace, true},
                    SwapCase{"BeforeTheIdentityCheckNoBackup", FaultPoint::Identify, false},
                    SwapCase{"BeforeTheMoveNoBackup", FaultPoint::Replace, false}),
    table::CaseName());
