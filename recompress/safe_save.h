// Replacing a file's content without ever exposing a half-written file under its name.
#pragma once

#include <cstdint>
#include <span>

#include "platform/file_system.h"

// "_" + the file name, in the same folder: C:\pics\a.png → C:\pics\_a.png, a.png → _a.png.
NativePath BackupPathFor(const NativePath& path);

// Writes `bytes` to a temporary file beside `target` (every write and the close checked), gives
// the original its backup name when `backup` is set (an existing backup is never replaced; then
// the rewrite goes on without one), and moves the temporary file over `target`. On failure
// `target` keeps its old content under its own name, a backup made here is undone, and no
// temporary file is left behind.
bool SaveSafely(const NativePath& target, std::span<const std::uint8_t> bytes, bool backup);
