// The console front end's state: the paths of its one drop, the backup choice, what became of
// the files (for the exit status and the summary) and whether the log could be written.
#pragma once

#include <string_view>
#include <vector>

#include "batch/front_end.h"

struct DropListHandle {
  std::vector<NativePath> paths;
};

// Whether backups are made (the check box's state); set before the batch starts.
void SetConsoleBackupChoice(bool backup);

// What standard output and error carry; set before the batch starts.
struct ConsoleOutput {
  bool json = false;    // one JSON record per file (json_record.h) instead of the log
  bool dryRun = false;  // nothing is written: records say "would-rewrite", the summary says so
  bool check = false;   // each file that would change is named on standard error
};
void SetConsoleOutput(const ConsoleOutput& output);

// Writes `text` (already escaped) as one line on standard error, the progress line cleared
// before and drawn again after. From any thread.
void ShowConsoleProblem(std::string_view text);

// After the batch: stops the progress line and, when standard error is a terminal, prints the
// summary there.
void FinishConsoleRun();

// True once any file got a failure outcome.
bool AnyFileFailed();
// True once a log line could not be written to standard output (an error was printed then).
bool LogWriteFailed();
// True once a recompressed file's new bytes differed from its old ones.
bool AnyFileChanged();
