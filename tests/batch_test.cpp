// The batch through a recording front end: order of everything the user sees, the backup choice
// read once, and one batch at a time.
#include "batch/batch_run.h"

#include <gtest/gtest.h>

#include <thread>

#include "file/options.h"
#include "file/recompress_file.h"
#include "report/messages.h"
#include "support/thread_pool.h"
#include "tests/fake_front_end.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using fake::Event;
using Lines = std::vector<std::string>;

namespace {

// The one small picture format behind every AddPng file; only the seed varies from file to file.
const testpng::ImageFormat kSmall{8, 6, 8, 2, 0};

class BatchTest : public testing::Test {
 protected:
  // Runs once for the whole suite, before its first test.
  static void SetUpTestSuite() { FillZopfliOptions(); }
  // Each test starts with a fresh recording, so Events and Lines hold only what that test's batch
  // produced.
  void SetUp() override { fake::Reset(true); }

  // Parent folders are made first, so nested names such as "pics/sub/b.png" work; the full path is
  // returned.
  fs::path AddPng(const std::string& name, std::uint32_t seed = 1) {
    fs::create_directories((folder_ / name).parent_path());
    WriteBytes(folder_ / name, testpng::SimplePng(kSmall, seed));
    return folder_ / name;
  }

  // The lines RecompressFile gives for a file rewritten from `oldSize` bytes.
  static Lines RewrittenBlock(const fs::path& path, std::size_t oldSize) {
    // Reads the file's current size as the new size, so this must be called after the batch has
    // rewritten the file. The block is the path, the about-to-recompress line, the result line and
    // an empty line.
    return {
        path.string(), messages::kAboutToRecompress,
        ResultLine(static_cast<long long>(oldSize), static_cast<long long>(fs::file_size(path))),
        ""};
  }

  // Keeps the recorded order, so a test can compare just the sequence of the kinds it cares about.
  std::vector<Event> OfKinds(std::initializer_list<Event::Kind> kinds) {
    std::vector<Event> out;
    for (const Event& e : fake::Events()) {
      if (std::find(kinds.begin(), kinds.end(), e.kind) != kinds.end()) out.push_back(e);
    }
    return out;
  }

  TempFolder folder_;
};

// Joins the blocks end to end in the order given.
Lines Cat(std::vector<Lines> blocks) {
  Lines out;
  for (auto& b : blocks) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The two lines that close every batch, including one that found nothing.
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

  // Built by appending to the folder's string, so they match the form in which the batch names
  // files it found inside a dropped folder.
  const fs::path listedA = (folder_ / "pics").string() + "/a.png";
  const fs::path listedB = (folder_ / "pics").string() + "/sub/b.png";
  EXPECT_EQ(fake::Lines(), Cat({RewrittenBlock(single, sSize), RewrittenBlock(listedA, aSize),
                                RewrittenBlock(listedB, bSize), kEnd}));
  const std::vector<Event> events = fake::Events();
  EXPECT_EQ(events.front().kind, Event::Clear);
  EXPECT_EQ(OfKinds({Event::Range, Event::Position, Event::BackupRead, Event::Release}),
            (std::vector<Event>{{.kind = Event::Range, .value = 3},
                                {.kind = Event::Position},
                                {.kind = Event::BackupRead},
                                {.kind = Event::Position, .value = 1},
                                {.kind = Event::Position, .value = 2},
                                {.kind = Event::Position, .value = 3},
                                {.kind = Event::Release, .drop = &drop}}));
  // The drop list is released before the end lines.
  EXPECT_EQ(events[events.size() - 3].kind, Event::Release);
  EXPECT_FALSE(g_busy.load());
  EXPECT_TRUE(fs::exists(folder_ / "pics" / "_a.png"));
}

// A folder that holds no PNG and a path that does not exist give only the no-PNG lines and a range
// of 0.
TEST_F(BatchTest, NothingFoundLogsTheNoPngLines) {
  fs::create_directories(folder_ / "docs" / "deeper");
  WriteBytes(folder_ / "docs" / "readme.txt", {'x'});
  DropListHandle drop{{folder_ / "docs", folder_ / "does-not-exist.png"}};
  BatchThread(&drop);
  EXPECT_EQ(fake::Lines(), Cat({{messages::kNoPngFound, ""}, kEnd}));
  EXPECT_EQ(OfKinds({Event::Range}), (std::vector<Event>{{.kind = Event::Range}}));
}

// The file is taken although its name does not end in .png; it is reported as not a PNG and its
// bytes are left as they were.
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
  // The first batch stops at its backup read and stays busy; WaitUntilHeld makes sure it got there
  // before the late drops start.
  fake::HoldAtBackupRead();
  DropListHandle running{{a}};
  std::thread batch(BatchThread, &running);
  fake::WaitUntilHeld();

  constexpr int kLateDrops = 8;
  // All eight handles are copies naming the same late.png. Each must get one Busy event and be
  // released exactly once, and late.png is never touched.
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
    EXPECT_EQ(
        std::count(releases.begin(), releases.end(), Event{.kind = Event::Release, .drop = &drop}),
        1);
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
  // Sets the worker count back, so later tests do not run with this test's three workers.
  void TearDown() override { SetWorkerCount(0); }
};

}  // namespace

TEST_F(ParallelBatchTest, LinesAndProgressStayInListOrderWhenLaterFilesFinishFirst) {
  SetWorkerCount(3);
  // The first file takes far longer than the others, which finish while it runs.
  const fs::path big = folder_ / "a-big.png";
  WriteBytes(big, testpng::SimplePng({160, 120, 8, 2, 0}, 9));
  std::vector<fs::path> paths = {big};
  // The seeds are the letters' character values, so 'b' gives seed 98.
  for (char c : std::string("bcdef")) paths.push_back(AddPng(std::string(1, c) + ".png", c));
  std::vector<std::size_t> sizes;
  for (const fs::path& p : paths) sizes.push_back(fs::file_size(p));
  // The oldest unfinished file's lines appear as they happen, not when it is done.
  bool bigDoneAtItsSecondLine = true;
  fake::OnLine([&](const std::string& line) {
    // With two lines logged, this about-to-recompress line belongs to the big file, whose block
    // comes first. Its backup must not exist yet, which shows its lines are passed on while it
    // still runs.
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
      expected.push_back({.kind = Event::Line, .text = line});
    }
    expected.push_back({.kind = Event::Position, .value = static_cast<std::uint32_t>(i + 1)});
  }
  std::vector<Event> seen = OfKinds({Event::Line, Event::Position});
  // The second statement drops the kEnd lines at the tail, leaving one block and one position per
  // file.
  seen.erase(seen.begin());  // position 0
  seen.resize(seen.size() - kEnd.size());
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(bigDoneAtItsSecondLine);
  EXPECT_FALSE(g_busy.load());
}
