// The shared table of the command run for real, and how a case is set up and checked.
#include "tests/console_cases.h"

#include <gtest/gtest.h>

#include <ostream>

#include "report/messages.h"
#include "tests/png_builder.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;

namespace console_cases {

namespace {

// The fixed start of a rewritten file's result line, then "*": CheckCase matches such a line by
// its start only, so the sizes and ratio after it may be anything.
const std::string kRewritten = std::string("压缩文件完毕。    文件：") + "*";

// The block a rewritten file gives in the log.
std::vector<std::string> RewrittenBlock(const std::string& path) {
  // Four lines per rewritten file: its path, the about-to-recompress line, the result line matched
  // by its start, and an empty line that closes the block.
  return {path, messages::kAboutToRecompress, kRewritten, ""};
}

// Joins the blocks in order and adds the all-done line and a closing empty line, giving a whole
// log; two blocks of four lines give ten lines.
std::vector<std::string> Log(std::initializer_list<std::vector<std::string>> blocks) {
  std::vector<std::string> lines;
  for (const auto& block : blocks) lines.insert(lines.end(), block.begin(), block.end());
  lines.push_back(messages::kAllDone);
  lines.push_back("");
  return lines;
}

// Replaces every occurrence of `from`. The next search starts after the inserted text, so a `to`
// that itself holds `from` is never rescanned; "pics{/}a.png" with "\\" gives "pics\\a.png".
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

void PrintTo(const ConsoleCase& c, std::ostream* out) {
  *out << c.name;
}

const std::vector<ConsoleCase>& SharedCases() {
  // Built once, on the first call; the returned reference stays valid for the parameterised suites
  // that read it. Each name becomes a test's name, so names must be distinct and made only of
  // letters, digits and underscores.
  static const std::vector<ConsoleCase> cases = {
      {.name = "AFolderIsWalkedAndEachFileLogged",
       .files = {{"pics/a.png", Fixture::Png}, {"pics/b.png", Fixture::Png}},
       .args = {"pics"},
       .status = 0,
       .out = Log({RewrittenBlock("pics{/}a.png"), RewrittenBlock("pics{/}b.png")}),
       .errStart = "",
       .namesAfter = {"pics", "pics/_a.png", "pics/_b.png", "pics/a.png", "pics/b.png"}},
      {.name = "JsonRecordsAndAFailedFile",
       .files = {{"a.png", Fixture::Png}, {"bad.png", Fixture::NotPng}},
       .args = {"--json", "a.png", "bad.png"},
       .status = 1,
       .out = {R"({"path":"a.png","outcome":"rewritten","changed":true,"size_before":*)",
               R"({"path":"bad.png","outcome":"not-png","line":"不是PNG文件。"})"},
       .errStart = "",
       .namesAfter = {"_a.png", "a.png", "bad.png"}},
      {.name = "CheckFailsWhenAFileWouldChange",
       .files = {{"a.png", Fixture::Png}},
       .args = {"--check", "a.png"},
       .status = 1,
       .out = Log({RewrittenBlock("a.png")}),
       .errStart = "{cmd}: a.png: would change\n",
       .namesAfter = {"a.png"}},
      {.name = "DryRunChangesNothing",
       .files = {{"a.png", Fixture::Png}},
       .args = {"-n", "a.png"},
       .status = 0,
       .out = Log({RewrittenBlock("a.png")}),
       .errStart = "",
       .namesAfter = {"a.png"}},
      {.name = "NoBackupKeepsNoCopy",
       .files = {{"a.png", Fixture::Png}},
       .args = {"--no-backup", "-t", "1", "a.png"},
       .status = 0,
       .out = Log({RewrittenBlock("a.png")}),
       .errStart = "",
       .namesAfter = {"a.png"}},
      {.name = "AMissingPathIsNamedAndFailsTheRun",
       .files = {{"a.png", Fixture::Png}},
       .args = {"missing.png", "a.png"},
       .status = 1,
       .out = Log({RewrittenBlock("a.png")}),  // as the window logs a drop: no block
       .errStart = "{cmd}: missing.png: ",
       .namesAfter = {"_a.png", "a.png"}},
      {.name = "AListWithCrlfLineEnds",
       .files = {{"a.png", Fixture::Png},
                 {"sub/b.png", Fixture::Png},
                 {"list.txt", Fixture::Text, "a.png\r\n\r\nsub/b.png\r\n"}},
       .args = {"--files-from", "list.txt"},
       .status = 0,
       .out = Log({RewrittenBlock("a.png"), RewrittenBlock("sub/b.png")}),
       .errStart = "",
       .namesAfter = {"_a.png", "a.png", "list.txt", "sub", "sub/_b.png", "sub/b.png"}},
      {.name = "AMissingListFailsTheRun",
       .files = {{"a.png", Fixture::Png}},
       .args = {"--files-from", "nolist.txt", "a.png"},
       .status = 1,
       .out = Log({RewrittenBlock("a.png")}),
       .errStart = "{cmd}: nolist.txt: ",
       .namesAfter = {"_a.png", "a.png"}},
      {.name = "OptimizeRewritesTheFile",
       .files = {{"a.png", Fixture::Png}},
       .args = {"-O", "--json", "a.png"},
       .status = 0,
       .out = {R"({"path":"a.png","outcome":"rewritten","changed":true,"size_before":*)"},
       .errStart = "",
       .namesAfter = {"_a.png", "a.png"}},
      {.name = "NoPathIsBadUsage",
       .files = {},
       .args = {"--json"},
       .status = 2,
       .out = {},
       .errStart = "{cmd}: no path given\nUsage: {cmd} [-h]",
       .namesAfter = {}},
      {.name = "AThreadCountOutOfRangeIsBadUsage",
       .files = {{"a.png", Fixture::Png}},
       .args = {"-t", "0", "a.png"},
       .status = 2,
       .out = {},
       .errStart = "{cmd}: the number of threads must be from 1 to 4096, not '0'\n",
       .namesAfter = {"a.png"}},
      {.name = "VersionNamesThePinnedLogarithm",
       .files = {},
       .args = {"-V"},
       .status = 0,
       .out = {"Pelagor v1.2", "Zopfli 1.0.3-1, logarithm pinned to glibc 2.36's FMA log"},
       .errStart = "",
       .namesAfter = {}},
  };
  return cases;
}

void CheckCase(const ConsoleCase& c, const fs::path& folder, const std::string& commandName,
               const CommandRunner& run) {
  // Made even for a case without files, so the runner has a working folder and NamesIn has a
  // folder to list.
  fs::create_directories(folder);
  for (const CaseFile& file : c.files) {
    const fs::path path = folder / fs::path(file.path);
    // Nested paths such as "sub/b.png" need their folders first; for a top-level file the parent
    // is `folder` itself, which already exists.
    fs::create_directories(path.parent_path());
    switch (file.fixture) {
      case Fixture::Png:
        // Every Png fixture gets the same bytes from the same format and seed, so the expected
        // logs and leftover names hold on each run.
        WriteBytes(path, testpng::SimplePng(kFixtureFormat, kFixtureSeed));
        break;
      case Fixture::NotPng:
        WriteBytes(path, testpng::Bytes{'n', 'o', 't', ' ', 'p', 'n', 'g'});
        break;
      case Fixture::Text:
        WriteBytes(path, testpng::Bytes(file.text.begin(), file.text.end()));
        break;
    }
  }
  const CommandResult result = run(folder, c.args);
  // EXPECT rather than ASSERT, so a wrong status still lets the output and files be checked;
  // standard error is printed to explain it.
  EXPECT_EQ(result.status, c.status) << result.err;
  // '/' on POSIX and '\\' on Windows; the cast matters because the separator is a wide character
  // on Windows.
  const std::string separator(1, static_cast<char>(fs::path::preferred_separator));
  // ASSERT here because the loop below indexes result.out by c.out's indices, so a shorter output
  // would read past its end.
  ASSERT_EQ(result.out.size(), c.out.size()) << testing::PrintToString(result.out);
  for (std::size_t i = 0; i < c.out.size(); ++i) {
    const std::string expected = Replaced(c.out[i], "{/}", separator);
    // A trailing '*' asks for a prefix match; rfind(prefix, 0) returns 0 only when result.out[i]
    // starts with it.
    if (expected.ends_with('*')) {
      EXPECT_EQ(result.out[i].rfind(expected.substr(0, expected.size() - 1), 0), 0u)
          << "line " << i << ": " << result.out[i];
    } else {
      EXPECT_EQ(result.out[i], expected) << "line " << i;
    }
  }
  // "{cmd}: a.png: would change\n" with commandName "pelagor" becomes "pelagor: a.png: would
  // change\n".
  const std::string errStart = Replaced(c.errStart, "{cmd}", commandName);
  // An empty errStart means standard error must be empty; as a prefix it would match any text.
  if (errStart.empty()) {
    EXPECT_EQ(result.err, "");
  } else {
    EXPECT_EQ(result.err.rfind(errStart, 0), 0u) << result.err;
  }
  // Compared with the case's set, so order doesn't count, but a backup such as "_a.png" that is
  // left behind or missing fails the case.
  EXPECT_EQ(NamesIn(folder), c.namesAfter);
}

}  // namespace console_cases
