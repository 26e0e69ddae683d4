// The temporary files being written, removed should the process be interrupted (SIGINT, SIGTERM,
// SIGHUP) before their save ends: the original is untouched as always, and no NAME.png.XXXXXX.tmp
// is left beside it. The process then ends as the signal would have ended it, so a shell shows
// 128 + the signal. interrupt_posix.cpp and interrupt_win.cpp implement it; the Windows desktop
// program keeps its own rule for closing the window.
#pragma once

#include "platform/file_system.h"

// Installs the handlers; once, before any file is saved (the console command does).
void RemoveTempFilesOnInterrupt();

// A temporary file's name in a folder, claimed before the file is created and released once it
// has been moved into place or removed: while claimed, an interruption removes the file. The
// folder must outlive the claim. Claimed names beyond a fixed number of slots go unclaimed (more
// saves at once than threads can run).
class TempFileClaim {
 public:
  TempFileClaim() = default;
  TempFileClaim(const TempFileClaim&) = delete;
  TempFileClaim& operator=(const TempFileClaim&) = delete;
  ~TempFileClaim() { Release(); }

  // Claims `name` of `folder`, releasing any earlier claim. Allocates nothing.
  void Claim(const FolderHandle& folder, const NativePath& name) noexcept;
  void Release() noexcept;

 private:
  int slot_ = -1;
};
