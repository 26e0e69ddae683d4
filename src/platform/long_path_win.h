// Paths of any length for the Win32 file calls: the extended-length form ("\\?\") lifts the
// classic limit of 260 UTF-16 units on every Windows version.
#pragma once

#include <string>

#include "platform/file_system.h"

// `path` as the Win32 file calls take it. When its full form is too long for the classic limit,
// the extended-length form of that full form: made absolute against the current folder, "." and
// ".." resolved, "/" turned into "\" (the extended form takes a path literally, so all of that is
// done first), then prefixed: "C:\a" becomes "\\?\C:\a", a share's "\\server\share\a" becomes
// "\\?\UNC\server\share\a". Shorter paths, and paths already in an extended or device form,
// are returned unchanged.
std::wstring ExtendedLengthPath(const NativePath& path);
