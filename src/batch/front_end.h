// What the batch needs of the user interface, as plain functions. Each front end (the Win32
// dialog, the console command, the tests) implements all of them; the one linked in is used.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/file_system.h"
#include "report/log.h"

// The platform's list of dropped paths: an HDROP on Windows, the front end's own list elsewhere.
struct DropListHandle;
using DropList = DropListHandle*;

std::uint32_t DroppedPathCount(DropList drop);
NativePath DroppedPath(DropList drop, std::uint32_t index);
// Gives the drop list back to its owner; the batch calls it exactly once per drop.
void ReleaseDropList(DropList drop);

// Appends a line to the log list, makes it the caret line and scrolls it into view.
void ShowLogLine(std::string_view text);
// Empties the log list.
void ClearLogList();
// The progress bar's range 0 … count (32 bits), and its position.
void SetProgressRange(std::uint32_t count);
void SetProgressPosition(std::uint32_t position);
// How far the recompression of work-list item `file` has come: `done` of `total` steps. Called
// from the threads that recompress, for files running side by side; the front end serialises.
void ShowFileProgress(std::uint32_t file, std::uint32_t done, std::uint32_t total);
// What became of work-list item `file`: called once per file, in list order, after its last line
// and before the progress position passes it. Front ends that count outcomes (the console's exit
// status and summary) count these, never the log text.
void ShowFileOutcome(std::uint32_t file, const FileOutcome& outcome);
// The backup check box: true when checked.
bool ReadBackupChoice();
// Tells the user that a batch is running and the drop was not taken.
void ShowBusyNotice();
