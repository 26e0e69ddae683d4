// A seam through which tests make the file-system calls fail on purpose (disk full, a rename
// refused, a vanished file), so the recovery paths run for real. Production never sets a hook.
#pragma once

#include <cstdint>
#include <filesystem>

enum class FaultPoint {
  OpenForReading,  // opening the input file
  Read,            // reading the opened input
  CreateTemp,      // creating the temporary output file
  Permissions,     // giving the temporary file the original's permission bits (POSIX)
  Write,           // writing to the temporary file or a copied backup (see `offset` below)
  Close,           // flushing and closing the temporary file or a copied backup
  Times,           // giving the temporary file the original's times (--preserve)
  Identify,        // telling the identity of the file under a name (the checks before the backup
                   // and before the move)
  Backup,          // giving the original its backup name
  Link,            // a hard link as the backup; when it fails the backup is copied from memory
  Replace,         // moving the temporary file over the original
  ListFolder,      // opening a folder for enumeration
};

// Returns true when the operation at `point` on `path` must fail. For Write, `offset` is the size
// the file would reach if the write went through, and the hook is asked again with smaller
// offsets to find how far the file may grow: a hook that fails every offset above N is a disk that
// is full at byte N, and exactly N bytes reach the file. `offset` is 0 for the other points.
// Called from any thread.
using FaultHook = bool (*)(FaultPoint point, const std::filesystem::path& path,
                           std::uint64_t offset);

// Installs `hook` (nullptr removes it). Tests only.
void SetFaultHook(FaultHook hook);

// True when a hook is installed and asks this operation to fail.
bool FaultInjected(FaultPoint point, const std::filesystem::path& path, std::uint64_t offset = 0);

// For a write of `size` bytes starting at file position `position`: how many of them may reach
// the file before it fails, `size` when nothing is injected. Assumes the hook answers like a disk
// that fills up (once an offset fails, every larger one fails too).
std::uint64_t BytesBeforeWriteFault(const std::filesystem::path& path, std::uint64_t position,
                                    std::uint64_t size);

// The point's name as written above ("OpenForReading"), for test output.
const char* FaultPointName(FaultPoint point);
