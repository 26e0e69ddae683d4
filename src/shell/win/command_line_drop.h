// A drop list built from command-line arguments, in the layout of a real drop (DROPFILES).
#pragma once

#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

// One LocalAlloc'd block (fixed, zeroed): the DROPFILES header (file list at offset 20, drop point
// (10, 10), not in the non-client area, wide characters), then each argument with its zero, then
// the empty string that ends the list. DragQueryFileW and DragFinish accept it like a real drop.
// Empty arguments are left out: an empty string there would end the list and hide what follows.
// Null when no argument is left or the block can't be allocated.
HDROP CommandLineDropList(const LPWSTR* arguments, int count);
