// The console front end's state: the paths of its one drop, the backup choice, and whether any
// file got a failure line (for the exit status).
#pragma once

#include <vector>

#include "batch/front_end.h"

struct DropListHandle {
  std::vector<NativePath> paths;
};

// Whether backups are made (the check box's state); set before the batch starts.
void SetConsoleBackupChoice(bool backup);

// True once any file got a failure line.
bool AnyFileFailed();
