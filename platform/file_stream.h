// Reading and writing an open std::FILE through the fault seam: the part of the file-system calls
// that is the same on every platform. Used by file_system_posix.cpp and file_system_win.cpp.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/file_system.h"

// Reads the `size` bytes of the open regular file `file` (at `path`) whole into `bytes`, unless
// `size` is negative or larger than `maxSize`.
ReadStatus ReadOpenFile(std::FILE* file, const NativePath& path, std::int64_t size,
                        std::uint64_t maxSize, std::vector<std::uint8_t>& bytes);
