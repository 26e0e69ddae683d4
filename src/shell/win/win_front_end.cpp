// The batch's user interface on Windows: synchronous messages to the dialog's controls from the
// worker thread, the drop list as the shell's HDROP, and the busy notice as a message box.
#include <windows.h>
// The control and shell headers need windows.h first.
#include <commctrl.h>
#include <shellapi.h>

#include <climits>
#include <string>

#include "batch/front_end.h"
#include "platform/utf16.h"
#include "report/messages.h"
#include "shell/win/log_width.h"
#include "shell/win/main_dialog.h"

namespace {

HDROP AsHdrop(DropList drop) {
  return reinterpret_cast<HDROP>(drop);
}

}  // namespace

std::uint32_t DroppedPathCount(DropList drop) {
  return DragQueryFileW(AsHdrop(drop), 0xFFFFFFFF, nullptr, 0);
}

NativePath DroppedPath(DropList drop, std::uint32_t index) {
  // No fixed buffer: a path of any length is fetched whole.
  const UINT units = DragQueryFileW(AsHdrop(drop), index, nullptr, 0);
  if (units == 0 || units == UINT_MAX) return {};
  std::wstring path(units + 1, L'\0');
  const UINT copied = DragQueryFileW(AsHdrop(drop), index, path.data(), units + 1);
  path.resize(copied);
  return path;
}

void ReleaseDropList(DropList drop) {
  DragFinish(AsHdrop(drop));
}

void ShowLogLine(std::string_view text) {
  const std::wstring line = Utf8ToUtf16(text);
  // Before the line goes in: a horizontal scroll bar that appears now takes its room before the
  // caret line is scrolled into view, so it never covers that line.
  WidenLogFor(g_logList, line);
  SendMessageW(g_logList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
  const LRESULT count = SendMessageW(g_logList, LB_GETCOUNT, 0, 0);
  SendMessageW(g_logList, LB_SETCARETINDEX, static_cast<WPARAM>(count - 1), FALSE);
}

void ClearLogList() {
  SendMessageW(g_logList, LB_RESETCONTENT, 0, 0);
  SendMessageW(g_logList, LB_SETHORIZONTALEXTENT, 0, 0);  // the new lines set it again
}

// The 32-bit range: a batch of more than 65,535 files still fills the bar in step.
void SetProgressRange(std::uint32_t count) {
  const LPARAM top = count > INT_MAX ? INT_MAX : static_cast<LPARAM>(count);
  SendMessageW(g_progressBar, PBM_SETRANGE32, 0, top);
}

void SetProgressPosition(std::uint32_t position) {
  const WPARAM at = position > INT_MAX ? INT_MAX : static_cast<WPARAM>(position);
  SendMessageW(g_progressBar, PBM_SETPOS, at, 0);
}

// The window's progress bar counts files; progress within a file is not shown.
void ShowFileProgress(std::uint32_t, std::uint32_t, std::uint32_t) {}

// The window shows outcomes only as log lines.
void ShowFileOutcome(std::uint32_t, const FileOutcome&) {}

bool ReadBackupChoice() {
  return SendMessageW(g_backupBox, BM_GETCHECK, 0, 0) != 0;
}

void ShowBusyNotice() {
  const std::wstring text = Utf8ToUtf16(messages::kBusyText);
  const std::wstring caption = Utf8ToUtf16(messages::kBusyCaption);
  MessageBoxW(g_mainWindow, text.c_str(), caption.c_str(), MB_OK);
}
