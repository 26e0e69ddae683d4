// Helpers for the Windows tests: waiting on a condition, reading the dialog's controls (also in
// another process), the dialog's expected controls, the log lines of a rewritten file, drop lists
// built the way the shell builds them, pelagor.exe started as a user starts it, PNG screenshots.
#pragma once

#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "resources/resource.h"
#include "tests/png_builder.h"

namespace wintest {

// Polls `done` every 20 ms until it holds or `timeout` passes; returns its last value.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Every line of a list box, read with LB_GETCOUNT / LB_GETTEXT (works across processes).
std::vector<std::wstring> ListLines(HWND listBox);

// True when the log's last two lines are the end-of-batch line and the empty line.
bool BatchFinished(HWND listBox);

// Appends the lines a file rewritten from `before` gives: its path, about to recompress, the sizes
// (the new one read from the file now), the empty line.
void AddRewrittenBlock(std::vector<std::wstring>& lines, const std::filesystem::path& path,
                       const testpng::Bytes& before);

// A control of the main dialog as its template defines it, in tab order.
struct ExpectedControl {
  int id;
  const wchar_t* className;
  RECT dialogUnits;  // left, top, width, height
  DWORD style;
  DWORD exStyle;
  const char* text;  // UTF-8
};

// The main dialog's template: its size in dialog units, and its controls.
inline constexpr SIZE kDialogUnits = {345, 175};
inline const ExpectedControl kControls[] = {
    {.id = -1,
     .className = L"Static",
     .dialogUnits = {3, 6, 183, 9},
     .style = WS_CHILD | WS_VISIBLE,
     .exStyle = 0,
     .text = "请拖动要优化的PNG文件到本窗口（支持目录，递归三级）"},
    {.id = IDC_LOG,
     .className = L"ListBox",
     .dialogUnits = {3, 18, 339, 155},
     .style = WS_CHILD | WS_VISIBLE | LBS_NOTIFY | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT |
              WS_VSCROLL | WS_HSCROLL | WS_TABSTOP,
     .exStyle = WS_EX_CLIENTEDGE,
     .text = ""},
    {.id = IDC_BACKUP,
     .className = L"Button",
     .dialogUnits = {186, 6, 39, 9},
     .style = WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX | WS_TABSTOP,
     .exStyle = 0,
     .text = "备份文件"},
    {.id = IDC_PROGRESS,
     .className = L"msctls_progress32",
     .dialogUnits = {228, 3, 111, 12},
     .style = WS_CHILD | WS_VISIBLE,
     .exStyle = 0,
     .text = ""},
};

// A drop list as the shell delivers it: DROPFILES header, wide paths, final empty string.
HDROP BuildDrop(const std::vector<std::filesystem::path>& paths);

// The message box owned by `owner` with the given caption, or null.
HWND FindOwnedMessageBox(HWND owner, const std::wstring& caption);

// The text of a message box (its static text control).
std::wstring MessageBoxText(HWND box);

// Writes what `window` shows (its whole frame) as a PNG file; false on failure or when the
// picture is one flat colour (the window was hidden).
bool SaveWindowPng(HWND window, const std::filesystem::path& file);

// The folder that holds the running test program.
std::filesystem::path ProgramFolder();

// One run of a pelagor.exe, started with `arguments` as a user starts it; its main window once it
// shows. Ends it with WM_CLOSE (at last by force) unless the test closed it.
class Program {
 public:
  Program(const std::filesystem::path& exe, const std::vector<std::filesystem::path>& arguments);
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program();

  bool started() const { return started_; }
  HWND window() const { return window_; }
  HWND control(int id) const { return GetDlgItem(window_, id); }

  // Closes the window and returns the exit code, or -1 when the process did not end.
  long Close();

 private:
  bool started_ = false;
  PROCESS_INFORMATION process_ = {};
  HWND window_ = nullptr;
};

}  // namespace wintest
