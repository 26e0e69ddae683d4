// The pelagor command on a pseudo-terminal: the progress line moves within a file, is cleared
// before every log line (the screen shows exactly the log), and the summary's figures add up.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <regex>

#include "report/messages.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

struct TerminalRun {
  int status = -1;
  std::string bytes;  // everything the terminal received, standard output and error mixed
};

// Runs pelagor in `cwd` with standard input, output and error on a new pseudo-terminal of
// `columns` columns.
TerminalRun RunOnTerminal(const std::vector<std::string>& args, const fs::path& cwd,
                          unsigned short columns = 120) {
  std::vector<char*> argv{const_cast<char*>(PELAGOR_EXE)};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  int terminal = -1;
  TerminalRun run;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
  if (child < 0) return run;
  if (child == 0) {
    if (chdir(cwd.c_str()) == 0) execv(PELAGOR_EXE, argv.data());
    _exit(127);
  }
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got > 0) {
      run.bytes.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // EIO once the child has gone and closed its side
    }
  }
  close(terminal);
  int raw = 0;
  waitpid(child, &raw, 0);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

// The lines a terminal shows for `bytes`: carriage return goes to column 0, ESC [ K erases to
// the end of the line, other bytes overwrite or extend the line; a line ends at each newline.
Lines Screen(const std::string& bytes) {
  Lines lines;
  std::string line;
  std::size_t column = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      lines.push_back(line);
      line.clear();
      column = 0;
    } else if (c == '\033' && bytes.compare(i, 3, "\033[K") == 0) {
      if (column < line.size()) line.resize(column);
      i += 2;
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line.push_back(c);
      }
      ++column;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string ResultLineFor(const testpng::Bytes& before, const fs::path& after) {
  char line[200];
  const auto oldSize = static_cast<long long>(before.size());
  const auto newSize = static_cast<long long>(fs::file_size(after));
  std::snprintf(line, sizeof line, messages::kResultFormat, oldSize, newSize,
                static_cast<double>(newSize) * 100.0 / static_cast<double>(oldSize));
  return line;
}

}  // namespace

TEST(ConsoleTerminalTest, ProgressIsClearedBeforeLogLinesAndTheSummaryAddsUp) {
  TempFolder folder;
  // Just over one megabyte of image data: its recompression takes more than one step.
  const testpng::Bytes big = testpng::SimplePng({600, 420, 8, 6, 0}, 7);
  const testpng::Bytes small = testpng::SimplePng({9, 9, 8, 2, 0}, 3);
  WriteBytes(folder / "big.png", big);
  WriteBytes(folder / "small.png", small);
  WriteBytes(folder / "bad.png", {'n', 'o', 't'});

  const TerminalRun run =
      RunOnTerminal({"--no-backup", "big.png", "bad.png", "small.png"}, folder.path());
  EXPECT_EQ(run.status, 1);  // bad.png failed

  // The progress line moved within the first file, which the log was on.
  bool withinFile = false;
  const std::regex progress("file 1 of 3: ([0-9]+)% done, [0-9]+:[0-9]{2} elapsed");
  for (std::sregex_iterator it(run.bytes.begin(), run.bytes.end(), progress), end; it != end;
       ++it) {
    const int percent = std::stoi((*it)[1]);
    withinFile = withinFile || (percent > 0 && percent < 100);
  }
  EXPECT_TRUE(withinFile) << run.bytes;

  // Nothing of the progress line is left on the screen: only the log, then the summary.
  const Lines expectedLog{"big.png",
                          messages::kAboutToRecompress,
                          ResultLineFor(big, folder / "big.png"),
                          "",
                          "bad.png",
                          messages::kNotPng,
                          "",
                          "small.png",
                          messages::kAboutToRecompress,
                          ResultLineFor(small, folder / "small.png"),
                          "",
                          messages::kAllDone,
                          ""};
  const Lines screen = Screen(run.bytes);
  ASSERT_EQ(screen.size(), expectedLog.size() + 1) << run.bytes;
  EXPECT_EQ(Lines(screen.begin(), screen.end() - 1), expectedLog);

  const long long before = static_cast<long long>(big.size() + small.size());
  const long long after = static_cast<long long>(fs::file_size(folder / "big.png") +
                                                 fs::file_size(folder / "small.png"));
  char figures[200];
  std::snprintf(figures, sizeof figures,
                "2 files rewritten, 1 failed; %lld -> %lld bytes (%.2f%% %s); ", before, after,
                std::abs(100.0 * static_cast<double>(before - after) / before),
                after <= before ? "saved" : "larger");
  const std::string& summary = screen.back();
  EXPECT_EQ(summary.rfind(figures, 0), 0u) << summary;
  EXPECT_TRUE(std::regex_match(summary.substr(std::min(summary.size(), std::strlen(figures))),
                               std::regex("[0-9]+\\.[0-9] s|[0-9]+(:[0-9]{2}){1,2}")))
      << summary;
}

// A line that reaches the last column wraps, and returning to its start could not clear it.
TEST(ConsoleTerminalTest, TheProgressLineNeverReachesTheLastColumn) {
  TempFolder folder;
  WriteBytes(folder / "big.png", testpng::SimplePng({600, 420, 8, 6, 0}, 7));
  for (unsigned short columns : {1, 20}) {
    const TerminalRun run = RunOnTerminal({"--no-backup", "big.png"}, folder.path(), columns);
    EXPECT_EQ(run.status, 0);
    const std::regex drawn("\r([^\r\n\x1b]*)\x1b\\[K");
    std::size_t longest = 0;
    for (std::sregex_iterator it(run.bytes.begin(), run.bytes.end(), drawn), end; it != end; ++it) {
      longest = std::max<std::size_t>(longest, (*it)[1].length());
    }
    EXPECT_EQ(longest, columns - 1u) << columns << " columns: " << run.bytes;
  }
}

// A dry run's summary says that nothing was written, and how many files would change.
TEST(ConsoleTerminalTest, TheDryRunSummarySaysNothingWasWritten) {
  TempFolder folder;
  const testpng::Bytes small = testpng::SimplePng({9, 9, 8, 2, 0}, 3);
  WriteBytes(folder / "small.png", small);
  const TerminalRun run = RunOnTerminal({"--check", "small.png"}, folder.path());
  EXPECT_EQ(run.status, 1);  // it would change
  const Lines screen = Screen(run.bytes);
  ASSERT_FALSE(screen.empty()) << run.bytes;
  EXPECT_EQ(screen.back().rfind("1 file recompressed, 0 failed; ", 0), 0u) << screen.back();
  EXPECT_TRUE(screen.back().ends_with("; dry run, nothing written: 1 file would change"))
      << screen.back();
  EXPECT_EQ(folder.Names(), std::set<std::string>{"small.png"});
  EXPECT_EQ(ReadBytes(folder / "small.png"), small);
}

// A second run finds the files done (the test's own result store): the summary counts them apart.
// A store that can't be used is named on a line of its own, the progress line cleared first.
TEST(ConsoleTerminalTest, FilesAlreadyDoneAreCountedApartInTheSummary) {
  TempFolder folder;
  WriteBytes(folder / "a.png", testpng::SimplePng({9, 9, 8, 2, 0}, 3));
  WriteBytes(folder / "b.png", testpng::SimplePng({7, 5, 8, 6, 0}, 4));
  ASSERT_EQ(RunOnTerminal({"--no-backup", "a.png", "b.png"}, folder.path()).status, 0);
  const TerminalRun again = RunOnTerminal({"--no-backup", "a.png", "b.png"}, folder.path());
  EXPECT_EQ(again.status, 0);
  const Lines screen = Screen(again.bytes);
  ASSERT_EQ(screen.size(), 9u) << again.bytes;
  EXPECT_EQ(screen[1], messages::kAlreadyDone);
  EXPECT_EQ(screen.back().rfind("0 files rewritten, 2 already done, 0 failed; 0 -> 0 bytes; ", 0),
            0u)
      << screen.back();

  WriteBytes(folder / "plain", {'x'});
  const TerminalRun refused =
      RunOnTerminal({"--no-backup", "--cache", "plain/sub/x.sqlite", "a.png"}, folder.path());
  EXPECT_EQ(refused.status, 0);
  const Lines shown = Screen(refused.bytes);
  ASSERT_EQ(shown.size(), 8u) << refused.bytes;
  EXPECT_EQ(shown[0],
            "pelagor: result store plain/sub/x.sqlite: cannot make the folder plain/sub: Not a "
            "directory; going on without it");
  EXPECT_EQ(shown[2], messages::kAboutToRecompress);
  EXPECT_EQ(shown.back().rfind("1 file rewritten, 0 failed; ", 0), 0u) << shown.back();
}
