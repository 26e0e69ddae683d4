// pelagor.exe's entry point: Zopfli options, common controls, the main dialog until it closes.
#include <windows.h>
// commctrl.h needs windows.h first.
#include <commctrl.h>

#include "batch/batch_run.h"
#include "file/options.h"
#include "resources/resource.h"
#include "shell/win/main_dialog.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  FillZopfliOptions();
  InitCommonControls();
  const INT_PTR code =
      DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MAIN), nullptr, MainDialogProc, 0);
  // Closed while a batch runs: the worker stops where it is, without the runtime's exit
  // handlers (they would free the work list under it). The file being rewritten stays whole
  // under its own name; at worst its temporary file (name + ".….tmp") remains beside it.
  if (g_busy.load()) TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  return static_cast<int>(code);
}
