// What the batch tells a front end about each file besides its lines: the outcome, in list
// order, from the file's own result and never from its text; and the path exactly as it is.
#include <gtest/gtest.h>

#include "batch/batch_run.h"
#include "file/options.h"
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
