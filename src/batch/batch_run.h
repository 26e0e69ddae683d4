// One batch: a drop list turned into a work list and recompressed file by file, with progress,
// and the rule that only one batch runs at a time.
#pragma once

#include <atomic>

#include "batch/front_end.h"
#include "file/safe_save.h"

// Set while a batch runs; the only state shared between batch threads.
extern std::atomic<bool> g_busy;

// A drop's thread: runs the batch unless one is running, in which case it shows the busy notice
// and releases the drop list. Nothing is queued.
void BatchThread(DropList drop);
// The same, with the save choices beyond the backup (a dry run, kept times) set by the caller: the
// command's options. The backup is always the front end's ReadBackupChoice(); BatchThread(drop) is
// BatchThreadWith(drop, {}).
void BatchThreadWith(DropList drop, const SaveChoices& choices);

// The batch itself; g_busy must already be set by the caller. Releases the drop list and clears
// g_busy before its last lines.
void RunBatch(DropList drop, const SaveChoices& choices = {});
