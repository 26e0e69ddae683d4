// Reading and writing an open std::FILE through the fault seam: the part of the file-system calls
// that is the same on every platform. Used by file_system_posix.cpp, file_system_win.cpp and the
// safe save.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "platform/file_system.h"

// Reads the `size` bytes of the open regular file `file` (at `path`) whole into `bytes`, unless
// `size` is negative or larger than `maxSize`, or `reserve(size)`, called before room is made for
// them, is false. Throws std::bad_alloc when there is no room.
ReadStatus ReadOpenFile(std::FILE* file, const NativePath& path, std::int64_t size,
                        std::uint64_t maxSize, std::vector<std::uint8_t>& bytes,
                        const std::function<bool(std::uint64_t size)>& reserve);

// Writes all of `bytes` to `file` (at `path`); false on any short or failed write.
bool WriteAll(std::FILE* file, const NativePath& path, std::span<const std::uint8_t> bytes);

// Writes all of `bytes` to `file` in blocks of at most 1 MiB, so that a full disk is met early.
bool WriteInBlocks(std::FILE* file, const NativePath& path, std::span<const std::uint8_t> bytes);
