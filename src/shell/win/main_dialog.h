// The main dialog: its procedure, the window handles the batch reads, and the caption.
#pragma once

#include <windows.h>

#include "pelagor_version.h"

// The caption set when the dialog opens: the project's version and its address.
inline constexpr wchar_t kMainCaption[] = L"Pelagor v" PELAGOR_VERSION L" - https://pelagor.org";

// Recorded when the dialog initialises; read by the batch's front end on its worker thread.
extern HWND g_mainWindow;
extern HWND g_logList;
extern HWND g_backupBox;
extern HWND g_progressBar;

// The dialog procedure of template IDD_MAIN. On WM_INITDIALOG it sets the caption, accepts drops,
// records the handles, checks the backup box and hands the command-line paths over as a first
// drop; each WM_DROPFILES starts a BatchThread that owns the drop; WM_CLOSE ends with code 0.
// After WM_DPICHANGED (default handling) the log's sideways width is measured again.
INT_PTR CALLBACK MainDialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
