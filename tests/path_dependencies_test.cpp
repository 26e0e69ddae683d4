// Files whose paths depend on each other (the same file twice, a link and its target, a file
// and its backup name): which earlier file each one waits for, and a batch over them that gives
// exactly what one file after another gives.
#include "batch/path_dependencies.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "batch/batch_run.h"
#include "file/options.h"
#include "support/thread_pool.h"
#include "tests/fake_front_end.h"
#include "tests/table_case.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

using table::PrintTo;

const testpng::ImageFormat kSmall{8, 6, 8, 2, 0};

// Files whose paths depend on each other must give what one-after-another gives: the same lines
// and the same files on disk as the batch run with a single worker.
struct DependentCase {
  std::string name;
  std::vector<std::string> existing;                            // PNG files made before the drop
  std::vector<std::pair<std::string, std::string>> links = {};  // symbolic link, what it points to
  std::vector<std::string> dropped;                             // in drop order
};

class DependentPaths : public testing::TestWithParam<DependentCase> {
 protected:
  static void SetUpTestSuite() { FillZopfliOptions(); }
  void TearDown() override { SetWorkerCount(0); }

  struct Outcome {
    Lines lines;  // with the folder written as "<dir>"
    std::map<std::string, testpng::Bytes> files;
  };

  Outcome RunWith(unsigned workers) {
    SetWorkerCount(workers);
    fake::Reset(true);
    TempFolder folder;
    std::uint32_t seed = 1;
    for (const std::string& name : GetParam().existing) {
      fs::create_directories((folder / name).parent_path());
      WriteBytes(folder / name, testpng::SimplePng(kSmall, seed++));
    }
    for (const auto& [link, target] : GetParam().links) {
      std::error_code error;
      fs::create_symlink(target, folder / link, error);
      if (error) return {};  // no symbolic links here (see the test)
    }
    DropListHandle drop;
    for (const std::string& name : GetParam().dropped) drop.paths.push_back(folder / name);
    BatchThread(&drop);

    Outcome outcome;
    const std::string dir = folder.path().string();
    for (std::string line : fake::Lines()) {
      if (line.starts_with(dir)) line = "<dir>" + line.substr(dir.size());
      outcome.lines.push_back(line);
    }
    for (const std::string& name : folder.Names()) {
      if (fs::is_regular_file(folder / name)) outcome.files[name] = ReadBytes(folder / name);
    }
    return outcome;
  }
};

TEST_P(DependentPaths, GiveWhatOneAfterAnotherGives) {
  const Outcome oneByOne = RunWith(1);
  if (oneByOne.lines.empty()) GTEST_SKIP() << "symbolic links can't be made here";
  for (int round = 0; round < 3; ++round) {  // a race shows only now and then
    const Outcome together = RunWith(4);
    EXPECT_EQ(together.lines, oneByOne.lines);
    EXPECT_TRUE(together.files == oneByOne.files);
  }
}

INSTANTIATE_TEST_SUITE_P(
    InOneBatch, DependentPaths,
    testing::Values(DependentCase{.name = "SameFileTwice",
                                  .existing = {"a.png", "b.png"},
                                  .dropped = {"a.png", "b.png", "a.png"}},
                    DependentCase{.name = "SameFileSpelledTwoWays",
                                  .existing = {"a.png", "sub/b.png"},
                                  .dropped = {"a.png", "sub/b.png", "sub/../a.png"}},
                    DependentCase{.name = "ALinkAndItsTarget",
                                  .existing = {"a.png", "b.png"},
                                  .links = {{"l.png", "a.png"}},
                                  .dropped = {"l.png", "b.png", "a.png"}},
                    DependentCase{.name = "BackupNamesAndTheFileAgain",
                                  .existing = {"a.png", "_a.png", "c.png"},
                                  .dropped = {"a.png", "c.png", "_a.png", "a.png"}}),
    table::CaseName());

// Which earlier file each file waits for; files that touch other names run side by side.
struct DependencyCase {
  std::string name;
  std::vector<std::string> paths;
  std::vector<std::set<std::uint32_t>> waitsFor;
  std::vector<std::string> existing = {};  // files made before the paths are compared
};

class PathDependencies : public testing::TestWithParam<DependencyCase> {};

TEST_P(PathDependencies, FollowSharedNamesAndBackupNames) {
  TempFolder folder;
  for (const std::string& file : GetParam().existing) WriteBytes(folder / file, {1});
  WorkList list;
  for (const std::string& path : GetParam().paths) list.push_back(folder / path);
  std::vector<FileDependencies> found;
  FindPathDependencies(list, found);
  std::vector<std::set<std::uint32_t>> waitsFor;
  for (const FileDependencies& d : found) {
    std::set<std::uint32_t> before;
    for (std::uint32_t i : d) {
      if (i != kNoFile) before.insert(i);
    }
    waitsFor.push_back(before);
  }
  EXPECT_EQ(waitsFor, GetParam().waitsFor);
}

// Two names of one file (a hard link): the second waits for the first, whose backup link would
// change the file it read.
TEST(HardLinkedFiles, RunInListOrder) {
  TempFolder folder;
  WriteBytes(folder / "a.png", {1});
  WriteBytes(folder / "c.png", {1});
  fs::create_hard_link(folder / "a.png", folder / "b.png");
  WorkList list;
  for (const char* name : {"a.png", "c.png", "b.png"}) list.push_back(folder / name);
  std::vector<FileDependencies> found;
  FindPathDependencies(list, found);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0], (FileDependencies{kNoFile, kNoFile, kNoFile}));
  EXPECT_EQ(found[1], (FileDependencies{kNoFile, kNoFile, kNoFile}));
  EXPECT_EQ(found[2], (FileDependencies{kNoFile, kNoFile, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    InOneList, PathDependencies,
    testing::Values(DependencyCase{.name = "Independent",
                                   .paths = {"a.png", "b.png", "sub/a.png"},
                                   .waitsFor = {{}, {}, {}}},
                    DependencyCase{.name = "SameFileThreeTimes",
                                   .paths = {"a.png", "b.png", "a.png", "a.png"},
                                   .waitsFor = {{}, {}, {0}, {2}}},
                    DependencyCase{.name = "TheBackupNameAfterTheFile",
                                   .paths = {"a.png", "_a.png"},
                                   .waitsFor = {{}, {0}}},
                    DependencyCase{.name = "TheFileAfterItsBackupName",
                                   .paths = {"_a.png", "x.png", "a.png"},
                                   .waitsFor = {{}, {}, {0}}},
                    DependencyCase{.name = "AChainOfBackupNames",
                                   .paths = {"a.png", "__a.png", "_a.png"},
                                   .waitsFor = {{}, {}, {0, 1}}},
                    DependencyCase{.name = "SpellingAndCase",
                                   .paths = {"sub/a.png", "sub/../SUB/./A.png"},
                                   .waitsFor = {{}, {0}}},
                    // The system reads both names of the second only up to the NUL: one key for
                    // the file and its backup name, which must not make it wait for itself.
                    DependencyCase{.name = "NamesCutAtANulShareOneKey",
                                   .paths = {"g.png", std::string("g.png\0/f.png", 13)},
                                   .waitsFor = {{}, {0}},
                                   .existing = {"g.png"}}),
    table::CaseName());

}  // namespace
