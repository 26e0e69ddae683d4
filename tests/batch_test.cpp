// The batch through a recording front end: order of everything the user sees, the backup choice
// read once, and one batch at a time.
#include "batch/batch_run.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "batch/path_dependencies.h"
#include "recompress/messages.h"
#include "recompress/recompress_file.h"
#include "recompress/thread_pool.h"
#include "recompress/zopfli_options.h"
#include "tests/fake_front_end.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using fake::Event;
using Lines = std::vector<std::string>;

namespace {

const testpng::ImageFormat kSmall{8, 6, 8, 2, 0};

class BatchTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { FillZopfliOptions(); }
  void SetUp() override { fake::Reset(true); }

  fs::path AddPng(const std::string& name, std::uint32_t seed = 1) {
    fs::create_directories((folder_ / name).parent_path());
    WriteBytes(folder_ / name, testpng::SimplePng(kSmall, seed));
    return folder_ / name;
  }

  // The lines RecompressFile gives for a file rewritten from `oldSize` bytes.
  static Lines RewrittenBlock(const fs::path& path, std::size_t oldSize) {
    return {
        path.string(), messages::kAboutToRecompress,
        ResultLine(static_cast<long long>(oldSize), static_cast<long long>(fs::file_size(path))),
        ""};
  }

  std::vector<Event> OfKinds(std::initializer_list<Event::Kind> kinds) {
    std::vector<Event> out;
    for (const Event& e : fake::Events()) {
      if (std::find(kinds.begin(), kinds.end(), e.kind) != kinds.end()) out.push_back(e);
    }
    return out;
  }

  TempFolder folder_;
};

Lines Cat(std::vector<Lines> blocks) {
  Lines out;
  for (auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
  return out;
}

const Lines kEnd = {messages::kAllDone, ""};

}  // namespace

TEST_F(BatchTest, RunsDroppedFilesAndFoldersInDropOrderWithProgress) {
  const fs::path a = AddPng("pics/a.png", 1);
  const fs::path b = AddPng("pics/sub/b.png", 2);
  const fs::path single = AddPng("single.png", 3);
  const std::size_t aSize = fs::file_size(a), bSize = fs::file_size(b),
                    sSize = fs::file_size(single);
  DropListHandle drop{{single, folder_ / "pics"}};

  BatchThread(&drop);

  const fs::path listedA = (folder_ / "pics").string() + "/a.png";
  const fs::path listedB = (folder_ / "pics").string() + "/sub/b.png";
  EXPECT_EQ(fake::Lines(), Cat({RewrittenBlock(single, sSize), RewrittenBlock(listedA, aSize),
                                RewrittenBlock(listedB, bSize), kEnd}));
  const std::vector<Event> events = fake::Events();
  EXPECT_EQ(events.front().kind, Event::Clear);
  EXPECT_EQ(OfKinds({Event::Range, Event::Position, Event::BackupRead, Event::Release}),
            (std::vector<Event>{{Event::Range, "", 3, nullptr},
                                {Event::Position, "", 0, nullptr},
                                {Event::BackupRead, "", 0, nullptr},
                                {Event::Position, "", 1, nullptr},
                                {Event::Position, "", 2, nullptr},
                                {Event::Position, "", 3, nullptr},
                                {Event::Release, "", 0, &drop}}));
  // The drop list is released before the end lines.
  EXPECT_EQ(events[events.size() - 3].kind, Event::Release);
  EXPECT_FALSE(g_busy.load());
  EXPECT_TRUE(fs::exists(folder_ / "pics" / "_a.png"));
}

TEST_F(BatchTest, NothingFoundLogsTheNoPngLines) {
  fs::create_directories(folder_ / "docs" / "deeper");
  WriteBytes(folder_ / "docs" / "readme.txt", {'x'});
  DropListHandle drop{{folder_ / "docs", folder_ / "does-not-exist.png"}};
  BatchThread(&drop);
  EXPECT_EQ(fake::Lines(), Cat({{messages::kNoPngFound, ""}, kEnd}));
  EXPECT_EQ(OfKinds({Event::Range}), (std::vector<Event>{{Event::Range, "", 0, nullptr}}));
}

TEST_F(BatchTest, ADroppedFileIsTakenWhateverItsName) {
  const fs::path text = folder_ / "notes.txt";
  WriteBytes(text, {'h', 'i'});
  DropListHandle drop{{text}};
  BatchThread(&drop);
  EXPECT_EQ(fake::Lines(), Cat({{text.string(), messages::kNotPng, ""}, kEnd}));
  EXPECT_EQ(ReadBytes(text), (testpng::Bytes{'h', 'i'}));
}

TEST_F(BatchTest, TheBackupChoiceIsReadOnce) {
  AddPng("a.png", 1);
  AddPng("b.png", 2);
  // Unchecking the box while the first file runs changes nothing for this batch.
  fake::OnLine([](const std::string&) { fake::SetBackupChoice(false); });
  DropListHandle drop{{folder_.path()}};
  BatchThread(&drop);
  EXPECT_EQ(OfKinds({Event::BackupRead}).size(), 1u);
  EXPECT_TRUE(fs::exists(folder_ / "_a.png"));
  EXPECT_TRUE(fs::exists(folder_ / "_b.png"));
}

TEST_F(BatchTest, OneBatchAtATime) {
  const fs::path a = AddPng("a.png");
  const std::size_t aSize = fs::file_size(a);
  fake::HoldAtBackupRead();
  DropListHandle running{{a}};
  std::thread batch(BatchThread, &running);
  fake::WaitUntilHeld();

  constexpr int kLateDrops = 8;
  std::vector<DropListHandle> late(kLateDrops, DropListHandle{{AddPng("late.png")}});
  std::vector<std::thread> threads;
  for (DropListHandle& drop : late) threads.emplace_back(BatchThread, &drop);
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(g_busy.load());
  fake::ReleaseHold();
  batch.join();

  EXPECT_EQ(OfKinds({Event::Busy}).size(), static_cast<std::size_t>(kLateDrops));
  const std::vector<Event> releases = OfKinds({Event::Release});
  for (const DropListHandle& drop : late) {
    EXPECT_EQ(std::count(releases.begin(), releases.end(), Event{Event::Release, "", 0, &drop}), 1);
  }
  EXPECT_EQ(OfKinds({Event::Clear}).size(), 1u);
  EXPECT_EQ(fake::Lines(), Cat({RewrittenBlock(a, aSize), kEnd}));
  EXPECT_FALSE(fs::exists(folder_ / "_late.png"));
  EXPECT_FALSE(g_busy.load());
}

// --- Several files in flight --------------------------------------------------------------------

namespace {

class ParallelBatchTest : public BatchTest {
 protected:
  void TearDown() override { SetWorkerCount(0); }
};

}  // namespace

TEST_F(ParallelBatchTest, LinesAndProgressStayInListOrderWhenLaterFilesFinishFirst) {
  SetWorkerCount(3);
  // The first file takes far longer than the others, which finish while it runs.
  const fs::path big = folder_ / "a-big.png";
  WriteBytes(big, testpng::SimplePng({160, 120, 8, 2, 0}, 9));
  std::vector<fs::path> paths = {big};
  for (char c : std::string("bcdef")) paths.push_back(AddPng(std::string(1, c) + ".png", c));
  std::vector<std::size_t> sizes;
  for (const fs::path& p : paths) sizes.push_back(fs::file_size(p));
  // The oldest unfinished file's lines appear as they happen, not when it is done.
  bool bigDoneAtItsSecondLine = true;
  fake::OnLine([&](const std::string& line) {
    if (line == messages::kAboutToRecompress && fake::Lines().size() == 2) {
      bigDoneAtItsSecondLine = fs::exists(folder_ / "_a-big.png");
    }
  });
  DropListHandle drop{{folder_.path()}};

  BatchThread(&drop);

  std::vector<Event> expected;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const fs::path listed = folder_.path().string() + "/" + paths[i].filename().string();
    for (const std::string& line : RewrittenBlock(listed, sizes[i])) {
      expected.push_back({Event::Line, line, 0, nullptr});
    }
    expected.push_back({Event::Position, "", static_cast<std::uint32_t>(i + 1), nullptr});
  }
  std::vector<Event> seen = OfKinds({Event::Line, Event::Position});
  seen.erase(seen.begin());  // position 0
  seen.resize(seen.size() - kEnd.size());
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(bigDoneAtItsSecondLine);
  EXPECT_FALSE(g_busy.load());
}

// Files whose paths depend on each other must give what one-after-another gives: the same lines
// and the same files on disk as the batch run with a single worker.
struct DependentCase {
  std::string name;
  std::vector<std::string> existing;                       // PNG files made before the drop
  std::vector<std::pair<std::string, std::string>> links;  // symbolic link, what it points to
  std::vector<std::string> dropped;                        // in drop order
};

void PrintTo(const DependentCase& c, std::ostream* os) {
  *os << c.name;
}

class DependentPaths : public ParallelBatchTest, public testing::WithParamInterface<DependentCase> {
 protected:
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
    testing::Values(
        DependentCase{"SameFileTwice", {"a.png", "b.png"}, {}, {"a.png", "b.png", "a.png"}},
        DependentCase{"SameFileSpelledTwoWays",
                      {"a.png", "sub/b.png"},
                      {},
                      {"a.png", "sub/b.png", "sub/../a.png"}},
        DependentCase{"ALinkAndItsTarget",
                      {"a.png", "b.png"},
                      {{"l.png", "a.png"}},
                      {"l.png", "b.png", "a.png"}},
        DependentCase{"BackupNamesAndTheFileAgain",
                      {"a.png", "_a.png", "c.png"},
                      {},
                      {"a.png", "c.png", "_a.png", "a.png"}}),
    [](const testing::TestParamInfo<DependentCase>& info) { return info.param.name; });

// Which earlier file each file waits for; files that touch other names run side by side.
struct DependencyCase {
  std::string name;
  std::vector<std::string> paths;
  std::vector<std::set<std::uint32_t>> waitsFor;
};

void PrintTo(const DependencyCase& c, std::ostream* os) {
  *os << c.name;
}

class PathDependencies : public testing::TestWithParam<DependencyCase> {};

TEST_P(PathDependencies, FollowSharedNamesAndBackupNames) {
  TempFolder folder;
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

INSTANTIATE_TEST_SUITE_P(
    InOneList, PathDependencies,
    testing::Values(
        DependencyCase{"Independent", {"a.png", "b.png", "sub/a.png"}, {{}, {}, {}}},
        DependencyCase{
            "SameFileThreeTimes", {"a.png", "b.png", "a.png", "a.png"}, {{}, {}, {0}, {2}}},
        DependencyCase{"TheBackupNameAfterTheFile", {"a.png", "_a.png"}, {{}, {0}}},
        DependencyCase{"TheFileAfterItsBackupName", {"_a.png", "x.png", "a.png"}, {{}, {}, {0}}},
        DependencyCase{"AChainOfBackupNames", {"a.png", "__a.png", "_a.png"}, {{}, {}, {0, 1}}},
        DependencyCase{"SpellingAndCase", {"sub/a.png", "sub/../SUB/./A.png"}, {{}, {0}}}),
    [](const testing::TestParamInfo<DependencyCase>& info) { return info.param.name; });
