// The main dialog's procedure: start-up of the controls, drops handed to worker threads, close.
#include "shell/win/main_dialog.h"

#include <process.h>
#include <shellapi.h>

#include "batch/batch_run.h"
#include "resources/resource.h"
#include "shell/win/command_line_drop.h"
#include "shell/win/log_width.h"

HWND g_mainWindow = nullptr;
HWND g_logList = nullptr;
HWND g_backupBox = nullptr;
HWND g_progressBar = nullptr;

namespace {

// Posted on a DPI change, so the log's width is measured again once the default handling has
// given the controls their fonts for the new DPI.
constexpr UINT kRefitLogWidth = WM_APP + 1;

void __cdecl BatchThreadEntry(void* drop) {
  BatchThread(static_cast<DropList>(drop));
}

// Turns the program's arguments (not its name) into a drop delivered to the dialog itself.
void DropCommandLine(HWND window) {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return;
  if (count > 1) {
    HDROP drop = CommandLineDropList(arguments + 1, count - 1);
    if (drop != nullptr) SendMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
  }
  LocalFree(arguments);
}

}  // namespace

INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      SetWindowTextW(window, kMainCaption);
      DragAcceptFiles(window, TRUE);
      g_mainWindow = window;
      g_logList = GetDlgItem(window, IDC_LOG);
      g_backupBox = GetDlgItem(window, IDC_BACKUP);
      g_progressBar = GetDlgItem(window, IDC_PROGRESS);
      SendMessageW(g_backupBox, BM_SETCHECK, BST_CHECKED, 0);  // backups on at every start
      DropCommandLine(window);
      return TRUE;
    case WM_COMMAND:
      return TRUE;  // the check box toggles itself
    case WM_DROPFILES: {
      HDROP drop = reinterpret_cast<HDROP>(wParam);
      // The thread owns the drop list from here. Without a thread nothing would release it.
      if (_beginthread(BatchThreadEntry, 0, drop) == static_cast<uintptr_t>(-1)) DragFinish(drop);
      return TRUE;
    }
    case WM_DPICHANGED:
      PostMessageW(window, kRefitLogWidth, 0, 0);
      return FALSE;  // the default handling scales the dialog
    case kRefitLogWidth:
      FitLogWidthToLines(g_logList);
      return TRUE;
    case WM_CLOSE:
      EndDialog(window, 0);
      return TRUE;
    default:
      return FALSE;
  }
}
