// The files a run creates beside the originals (temporary files, backups), removed should the
// process be interrupted (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl+C, Ctrl+Break, closing the
// console window, logoff and shutdown) before their save ends: the original is untouched as
// always, and no temporary file is left beside it. The process then ends as the signal would have
// ended it, so a shell shows 128 + the signal; on Windows with STATUS_CONTROL_C_EXIT
// (0xC000013A), as a console program ended by Ctrl+C. A signal the process was started ignoring
// (nohup, a shell's background job; on Windows Ctrl+C in a new process group) stays ignored.
// interrupt_posix.cpp and interrupt_win.cpp implement it; the Windows desktop program keeps its
// own rule for closing the window.
//
// The interruption and the files' saves agree on what is the run's own: a name is claimed only
// once the file under it was created by the run, and released in the same step that moves the
// file into place or removes it (OwnedFileStep). An interruption waits for the steps under way,
// lets none begin after it, and then removes exactly the files claimed: never a file another
// process holds under a name the run tried, never a backup whose save went through.
#pragma once

#include "platform/file_system.h"

// Installs the handling; once, before any other thread starts and before any file is saved (the
// console command does). POSIX: the signals are blocked in every thread and taken by a thread of
// their own, which removes the claimed files and ends the process. Windows: a console control
// handler, which the system runs on a thread of its own, does the same.
void RemoveTempFilesOnInterrupt();

// A step that changes which files are the run's own: creating a temporary file or a backup (and
// claiming it), moving the temporary file into place or removing a file (and releasing the
// claims). Held for the few system calls of the step only. An interruption waits until every
// step under way has ended; once it has begun, no step begins: the object is then false and the
// step must not be taken (its files are left to the interruption).
class OwnedFileStep {
 public:
  OwnedFileStep() noexcept;
  OwnedFileStep(const OwnedFileStep&) = delete;
  OwnedFileStep& operator=(const OwnedFileStep&) = delete;
  ~OwnedFileStep();

  explicit operator bool() const { return begun_; }

 private:
  bool begun_ = false;
};

// A file's name in a folder, claimed once the run created the file and released once it has been
// moved into place or removed, both within an OwnedFileStep: while claimed, an interruption
// removes the file. The claim holds a handle on the folder of its own (POSIX: a duplicate
// descriptor; Windows: a duplicate handle). Claimed names beyond a fixed number of slots go
// unclaimed (more files at once than threads can save).
class TempFileClaim {
 public:
  TempFileClaim() = default;
  TempFileClaim(const TempFileClaim&) = delete;
  TempFileClaim& operator=(const TempFileClaim&) = delete;
  ~TempFileClaim() { Release(); }

  // Claims `name` of `folder`, releasing any earlier claim. Allocates nothing.
  void Claim(const FolderHandle& folder, const NativePath& name) noexcept;
  // Ends the claim: within the OwnedFileStep that moved or removed the file. Outside a step, once
  // an interruption has begun, the claim stays, and the interruption removes the file.
  void Release() noexcept;
  bool Claimed() const { return slot_ >= 0; }

 private:
  int slot_ = -1;
};
