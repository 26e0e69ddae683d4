// The files of a batch recompressed several at a time on the worker pool, shown to the user
// exactly as if they ran one after another.
#pragma once

#include "file/safe_save.h"

// Recompresses every file of g_workList, saved as `choices` say. At most WorkerCount() files are in
// progress at once (each holds its file image and buffers), the oldest first; files whose paths
// depend on each other (see path_dependencies.h) run in list order. What the user sees is what a
// run in list order shows: each file's lines together and in list order (those of the oldest
// unfinished file as they come), and the progress position i + 1 once the files up to i are done.
// Every front-end call is made from the calling thread.
void RecompressWorkList(const SaveChoices& choices);
