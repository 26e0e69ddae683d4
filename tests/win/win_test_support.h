// Helpers for the Windows tests: waiting on a condition, reading the dialog's controls (also in
// another process), drop lists built the way the shell builds them, PNG screenshots of a window.
#pragma once

#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace wintest {

// Polls `done` every 20 ms until it holds or `timeout` passes; returns its last value.
bool WaitFor(const std::function<bool()>& done,
             std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Every line of a list box, read with LB_GETCOUNT / LB_GETTEXT (works across processes).
std::vector<std::wstring> ListLines(HWND listBox);

// True when the log's last two lines are the end-of-batch line and the empty line.
bool BatchFinished(HWND listBox);

// A drop list as the shell delivers it: DROPFILES header, wide paths, final empty string.
HDROP BuildDrop(const std::vector<std::filesystem::path>& paths);

// The message box owned by `owner` with the given caption, or null.
HWND FindOwnedMessageBox(HWND owner, const std::wstring& caption);

// The text of a message box (its static text control).
std::wstring MessageBoxText(HWND box);

// Writes what `window` shows (its whole frame) as a PNG file; false on failure or when the
// picture is one flat colour (the window was hidden).
bool SaveWindowPng(HWND window, const std::filesystem::path& file);

// UTF-8 ↔ UTF-16 for comparing the core's texts with the controls' texts.
std::wstring Wide(const std::string& utf8);

// The folder that holds the running test program.
std::filesystem::path ProgramFolder();

}  // namespace wintest
