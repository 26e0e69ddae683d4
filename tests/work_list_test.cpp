// The ".png" suffix test and the folder walk: what is listed, in which order, and how deep.
#include "batch/work_list.h"

#include <gtest/gtest.h>

#include "tests/table_case.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace {

using table::PrintTo;

// One row of the suffix table: the name labels the row, the text is tested against ".png", and
// expected is the answer it must give.
struct SuffixCase {
  const char* name;
  const char* text;
  bool expected;
};

class EndsWithPng : public testing::TestWithParam<SuffixCase> {};

TEST_P(EndsWithPng, ComparesAsciiLettersWithoutCaseAndEverythingElseExactly) {
  // Both strings go through NativePath, so the test compares the platform's native strings. The
  // full-width row checks that only ASCII letters fold their case.
  EXPECT_EQ(EndsWithNoCase(NativePath(GetParam().text).native(), NativePath(".png").native()),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EndsWithPng,
    testing::Values(SuffixCase{.name = "LowerCase", .text = "a.png", .expected = true},
                    SuffixCase{.name = "UpperCase", .text = "a.PNG", .expected = true},
                    SuffixCase{.name = "MixedCase", .text = "B.pNg", .expected = true},
                    SuffixCase{.name = "SuffixOnly", .text = ".png", .expected = true},
                    SuffixCase{.name = "NoDot", .text = "png", .expected = false},
                    SuffixCase{.name = "Empty", .text = "", .expected = false},
                    SuffixCase{.name = "TrailingSpace", .text = "a.png ", .expected = false},
                    SuffixCase{.name = "ShorterSuffix", .text = "a.pn", .expected = false},
                    SuffixCase{.name = "LastLetterDiffers", .text = "a.pnh", .expected = false},
                    SuffixCase{.name = "CommaForDot", .text = "a,png", .expected = false},
                    SuffixCase{.name = "FullWidthLetters", .text = "a.ｐｎｇ", .expected = false},
                    SuffixCase{.name = "OtherSuffix", .text = "a.jpg", .expected = false}),
    table::CaseName());

}  // namespace

class ScanDirectoryTest : public testing::Test {
 protected:
  // g_workList is global and outlives each test, so it is emptied before and after; otherwise
  // items from an earlier test would show up in Listed().
  void SetUp() override { ClearWorkList(); }
  void TearDown() override { ClearWorkList(); }
  // Creates any missing parent folders, then a one-byte file. Only the name matters to the walk,
  // not the content.
  void Touch(const std::string& relative) {
    fs::create_directories((root_ / relative).parent_path());
    WriteBytes(root_ / relative, {1});
  }
  // Copies g_workList in its stored order, so the expectations check the order as well as the
  // entries.
  std::vector<std::string> Listed() const {
    std::vector<std::string> names;
    for (const WorkItem& item : g_workList) names.push_back(item.path.string());
    return names;
  }
  TempFolder root_;
};

// d1/d2/d3/four.png lies in a folder of depth 4, which the walk does not enter.
TEST_F(ScanDirectoryTest, ListsPngNamesThreeLevelsDeepInNameOrder) {
  for (const char* file :
       {"b.png", "a.PNG", "c.jpg", "with space.png", "中文.png", "d1/one.png", "d1/d2/three.png",
        "d1/d2/d3/four.png", "d1/d2/d3/d4/five.png", "d1/notes.txt"}) {
    Touch(file);
  }
  fs::create_directories(root_ / "x.png" / "inside");
  // hidden.png is missing from the expected list, so the walk does not go inside a folder that it
  // lists.
  WriteBytes(root_ / "x.png" / "inside" / "hidden.png", {1});  // a folder named x.png is listed
  fs::create_directory(root_ / "empty");

  // With a start depth of 1, d1 is level 2 and d1/d2 is level 3. The .jpg, .txt and empty-folder
  // entries add nothing.
  ScanDirectory(root_.path(), 1);

  const std::string r = root_.path().string() + "/";
  // The expected order matches the full paths compared byte by byte. d1/d2/three.png comes before
  // d1/one.png because '2' < 'o', and the UTF-8 name comes last.
  EXPECT_EQ(Listed(), (std::vector<std::string>{r + "a.PNG", r + "b.png", r + "d1/d2/three.png",
                                                r + "d1/one.png", r + "with space.png", r + "x.png",
                                                r + "中文.png"}));
}

TEST_F(ScanDirectoryTest, UsesTheFolderAsGivenAndAppends) {
  Touch("a.png");
  AddWorkItem("first");
  ScanDirectory(root_.path().string() + "/", 1);
  // A missing folder adds nothing and does not clear the list. "first" stays at the front, so each
  // scan appends.
  ScanDirectory(root_ / "missing", 1);
  EXPECT_EQ(Listed(), (std::vector<std::string>{"first", root_.path().string() + "//a.png"}));
}
