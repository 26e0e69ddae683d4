// What the batch tells a front end about each file besides its lines: the outcome, in list
// order, from the file's own result and never from its text; and the path exactly as it is. And
// what it asks and tells a result store.
#include <gtest/gtest.h>

#include <mutex>

#include "batch/batch_run.h"
#include "file/options.h"
#include "platform/fault_injection.h"
#include "report/messages.h"
#include "tests/fake_front_end.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class FileOutcomeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { FillZopfliOptions(); }
  void SetUp() override { fake::Reset(false); }
  TempFolder folder_;
};

}  // namespace

TEST_F(FileOutcomeTest, EachFileGetsItsOutcomeInListOrder) {
  // A good file named like a failure line, a broken one, and a good one.
  const fs::path named = folder_ / messages::kSaveFailed, broken = folder_ / "broken.png",
                 good = folder_ / "good.png";
  const testpng::Bytes first = testpng::SimplePng({7, 7, 8, 2, 0}, 1);
  const testpng::Bytes last = testpng::SimplePng({9, 4, 8, 0, 0}, 2);
  WriteBytes(named, first);
  WriteBytes(broken, testpng::PngWithIdat({7, 7, 8, 2, 0}, {1, 2, 3}));
  WriteBytes(good, last);
  DropListHandle drop{{named, broken, good}};

  BatchThread(&drop);

  const std::vector<fake::Outcome> outcomes = fake::Outcomes();
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[0].file, 0u);
  EXPECT_TRUE(outcomes[0].outcome.rewritten);
  EXPECT_EQ(outcomes[0].outcome.oldSize, static_cast<std::int64_t>(first.size()));
  EXPECT_EQ(outcomes[0].outcome.newSize, static_cast<std::int64_t>(fs::file_size(named)));
  EXPECT_EQ(outcomes[0].outcome.status, FileStatus::Rewritten);
  EXPECT_TRUE(outcomes[0].outcome.changed);
  EXPECT_EQ(outcomes[1].file, 1u);
  EXPECT_FALSE(outcomes[1].outcome.rewritten);
  EXPECT_EQ(outcomes[1].outcome.status, FileStatus::MalformedPng);
  EXPECT_EQ(outcomes[2].file, 2u);
  EXPECT_TRUE(outcomes[2].outcome.rewritten);
  EXPECT_EQ(outcomes[2].outcome.oldSize, static_cast<std::int64_t>(last.size()));
  EXPECT_EQ(outcomes[2].outcome.newSize, static_cast<std::int64_t>(fs::file_size(good)));
}

// Escaping is the console's business: the window's list gets the name as it is.
TEST_F(FileOutcomeTest, APathWithControlCharactersReachesTheFrontEndAsItIs) {
  const fs::path odd = folder_ / "line\nbreak\x1b[0m.png";
  WriteBytes(odd, testpng::SimplePng({3, 3, 8, 0, 0}));
  DropListHandle drop{{odd}};
  BatchThread(&drop);
  ASSERT_FALSE(fake::Lines().empty());
  EXPECT_EQ(fake::Lines()[0], odd.string());
}

// A batch with the command's choices: a dry run recompresses every file and tells whether its
// bytes would change, and nothing on disk changes, the backup asked for included.
TEST_F(FileOutcomeTest, ADryRunTellsWhetherEachFileWouldChange) {
  fake::Reset(true);  // backups on
  const fs::path fresh = folder_ / "fresh.png", done = folder_ / "done.png";
  const testpng::Bytes first = testpng::SimplePng({7, 7, 8, 2, 0}, 1);
  WriteBytes(fresh, first);
  WriteBytes(done, first);
  {
    DropListHandle once{{done}};
    BatchThreadWith(&once, SaveChoices{.backup = false});
    fs::remove(folder_ / "_done.png");
  }
  const testpng::Bytes written = ReadBytes(done);
  fake::Reset(true);
  DropListHandle drop{{fresh, done}};
  BatchThreadWith(&drop, SaveChoices{.write = false});
  const std::vector<fake::Outcome> outcomes = fake::Outcomes();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(outcomes[0].outcome.rewritten);
  EXPECT_TRUE(outcomes[0].outcome.changed);
  EXPECT_TRUE(outcomes[1].outcome.rewritten);
  EXPECT_FALSE(outcomes[1].outcome.changed);  // already what pelagor writes
  EXPECT_EQ(outcomes[1].outcome.oldSize, outcomes[1].outcome.newSize);
  EXPECT_EQ(ReadBytes(fresh), first);
  EXPECT_EQ(ReadBytes(done), written);
  EXPECT_EQ(folder_.Names(), (std::set<std::string>{"done.png", "fresh.png"}));
}

namespace {

// What the result store is asked and told, as a front end with a store sees it.
struct KnownCase {
  const char* name;
  bool write;      // false: a dry run
  bool known;      // the store holds the file's bytes
  bool result;     // the file already is what pelagor writes
  bool failSave;   // the move into place fails
  bool remembers;  // the store is told about the file
};
void PrintTo(const KnownCase& c, std::ostream* out) {
  *out << c.name;
}

bool FailReplace(FaultPoint point, const std::filesystem::path&, std::uint64_t) {
  return point == FaultPoint::Replace;
}

class KnownResultsTest : public FileOutcomeTest, public testing::WithParamInterface<KnownCase> {};

}  // namespace

// The store is asked with the very bytes the file holds; a file it knows is done: logged so, no
// backup, nothing recompressed, written or remembered. Otherwise it is told the bytes a file now
// holds once they are on disk, or in a dry run only when the file already holds them.
TEST_P(KnownResultsTest, AskedWithTheBytesReadToldOnlyWhatIsOnDisk) {
  const KnownCase& c = GetParam();
  const fs::path file = folder_ / "a.png";
  WriteBytes(file, testpng::SimplePng({7, 5, 8, 6, 0}, 3));
  if (c.result) {  // rewritten once, without a backup
    fake::Reset(false);
    DropListHandle once{{file}};
    BatchThreadWith(&once, SaveChoices{});
  }
  fake::Reset(true);  // backups on
  const testpng::Bytes before = ReadBytes(file);
  std::vector<testpng::Bytes> asked, told;
  std::mutex mutex;
  SaveChoices choices{.write = c.write};
  choices.known.holds = [&](std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex);
    asked.emplace_back(bytes.begin(), bytes.end());
    return c.known;
  };
  choices.known.remember = [&](std::span<const std::uint8_t> bytes) {
    std::lock_guard lock(mutex);
    told.emplace_back(bytes.begin(), bytes.end());
  };
  if (c.failSave) SetFaultHook(FailReplace);
  DropListHandle drop{{file}};
  BatchThreadWith(&drop, choices);
  SetFaultHook(nullptr);

  EXPECT_EQ(asked, std::vector<testpng::Bytes>{before});
  const std::vector<fake::Outcome> outcomes = fake::Outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  const std::vector<std::string> lines = fake::Lines();
  if (c.known) {
    EXPECT_EQ(outcomes[0].outcome.status, FileStatus::AlreadyDone);
    EXPECT_FALSE(outcomes[0].outcome.rewritten);
    EXPECT_FALSE(outcomes[0].outcome.changed);
    EXPECT_EQ(lines, (std::vector<std::string>{file.string(), messages::kAlreadyDone, "",
                                               messages::kAllDone, ""}));
  }
  if (c.known || !c.write || c.failSave) {
    EXPECT_EQ(ReadBytes(file), before);
    EXPECT_EQ(folder_.Names(), std::set<std::string>{"a.png"});  // no backup either
  }
  if (c.remembers) {
    EXPECT_EQ(told, std::vector<testpng::Bytes>{ReadBytes(file)});
  } else {
    EXPECT_TRUE(told.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, KnownResultsTest,
    testing::Values(KnownCase{"Known", true, true, true, false, false},
                    KnownCase{"KnownInADryRun", false, true, true, false, false},
                    KnownCase{"NewFileWritten", true, false, false, false, true},
                    KnownCase{"ResultWrittenAgain", true, false, true, false, true},
                    KnownCase{"NewFileInADryRun", false, false, false, false, false},
                    KnownCase{"ResultFoundInADryRun", false, false, true, false, true},
                    KnownCase{"SaveFailed", true, false, false, true, false}),
    [](const testing::TestParamInfo<KnownCase>& info) { return info.param.name; });
