// A seam through which tests make the file-system calls fail on purpose (disk full, a rename
// refused, a vanished file), so the recovery paths run for real. Production never sets a hook.
#pragma once

#include <filesystem>

enum class FaultPoint {
  OpenForReading,  // opening the input file
  Read,            // reading the opened input
  CreateTemp,      // creating the temporary output file
  Write,           // each block written to the temporary file
  Close,           // flushing and closing the temporary file
  Backup,          // giving the original its backup name
  Replace,         // moving the temporary file over the original
  ListFolder,      // opening a folder for enumeration
};

// Returns true when the operation at `point` on `path` must fail. Called from any thread.
using FaultHook = bool (*)(FaultPoint point, const std::filesystem::path& path);

// Installs `hook` (nullptr removes it). Tests only.
void SetFaultHook(FaultHook hook);

// True when a hook is installed and asks this operation to fail.
bool FaultInjected(FaultPoint point, const std::filesystem::path& path);
