// The console front end's state: the paths of its one drop, the backup choice, what became of
// the files (for the exit status and the summary) and whether the log could be written.
#pragma once

#include <vector>

#include "batch/front_end.h"

struct DropListHandle {
  std::vector<NativePath> paths;
};

// Whether backups are made (the check box's state); set before the batch starts.
void SetConsoleBackupChoice(bool backup);

// After the batch: stops the progress line and, when standard error is a terminal, prints the
// summary there.
void FinishConsoleRun();

// True once any file got a failure outcome.
bool AnyFileFailed();
// True once a log line could not be written to standard output (an error was printed then).
bool LogWriteFailed();
