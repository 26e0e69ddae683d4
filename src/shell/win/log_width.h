// How far the log list scrolls sideways: its horizontal extent follows its longest line, measured
// with the list's own font, so the end of a long path can be scrolled to.
#pragma once

#include <windows.h>

#include <string>

// Widens `list`'s horizontal extent to `line` when that is wider than the extent so far.
void WidenLogFor(HWND list, const std::wstring& line);

// Sets `list`'s horizontal extent to its longest line, measured again with the list's current
// font (which a DPI change replaces).
void FitLogWidthToLines(HWND list);
