// The batch's user interface on a terminal: log lines on standard output, progress on standard
// error only when it is a terminal.
#include "shell/console/console_front_end.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "recompress/messages.h"

namespace {

bool g_backup = true;
bool g_anyFailed = false;
bool g_progressShown = false;
std::uint32_t g_total = 0;
std::uint32_t g_done = 0;
// True at the start and after each empty line. The line that follows is taken as a file's path and
// shown as the progress text, but only while files remain.
bool g_atBlockStart = true;  // the next line opens a file's block: it is the file's path

// Only an exact match with one of these messages counts. A line that merely contains one does not
// set the failure flag.
bool IsFailureLine(std::string_view line) {
  for (const char* failure : {messages::kCannotOpen, messages::kNotPng, messages::kNotValidPng,
                              messages::kMalformedPng, messages::kSaveFailed}) {
    if (line == failure) return true;
  }
  return false;
}

void ShowProgress(std::string_view current) {
  // Checked once, on the first call. Progress appears only when standard error is a terminal and a
  // nonzero range has been set.
  static const bool terminal = isatty(STDERR_FILENO) == 1;
  if (!terminal || g_total == 0) return;
  // The carriage return and erase-to-end-of-line code overwrite the previous progress line in
  // place, for example "[3/10] photos/a.png".
  std::fprintf(stderr, "\r\033[K[%u/%u] %.*s", g_done, g_total, static_cast<int>(current.size()),
               current.data());
  std::fflush(stderr);
  g_progressShown = true;
}

void EndProgress() {
  if (!g_progressShown) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  g_progressShown = false;
}

}  // namespace

void SetConsoleBackupChoice(bool backup) {
  g_backup = backup;
}
bool AnyFileFailed() {
  return g_anyFailed;
}

std::uint32_t DroppedPathCount(DropList drop) {
  return static_cast<std::uint32_t>(drop->paths.size());
}
NativePath DroppedPath(DropList drop, std::uint32_t index) {
  return drop->paths[index];
}
// Only the paths are cleared; the handle itself belongs to its caller, as main's local drop does.
void ReleaseDropList(DropList drop) {
  drop->paths.clear();
}

void ShowLogLine(std::string_view text) {
  if (IsFailureLine(text)) g_anyFailed = true;
  // Worked out from the previous line's state before g_atBlockStart is updated for this line.
  const bool path = g_atBlockStart && g_done < g_total;
  g_atBlockStart = text.empty();
  // The progress line on standard error is erased before the log line is written, so the two never
  // share a terminal row.
  EndProgress();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  if (path) ShowProgress(text);
}

void ClearLogList() {}

void SetProgressRange(std::uint32_t count) {
  g_total = count;
}

void SetProgressPosition(std::uint32_t position) {
  g_done = position;
  // Reaching the end of the range removes the progress line for good.
  if (g_done == g_total) EndProgress();
}

void ShowFileProgress(std::uint32_t, std::uint32_t, std::uint32_t) {}

bool ReadBackupChoice() {
  return g_backup;
}

void ShowBusyNotice() {
  std::fprintf(stderr, "%s: %s\n", messages::kBusyCaption, messages::kBusyText);
}
