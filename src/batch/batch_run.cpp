// The batch run in its fixed order: list, progress range, backup choice, files, end lines.
#include "batch/batch_run.h"

#include <new>

#include "batch/file_runner.h"
#include "batch/work_list.h"
#include "report/log.h"
#include "report/messages.h"

std::atomic<bool> g_busy{false};

void BatchThread(DropList drop) {
  BatchThreadWith(drop, {});
}

void BatchThreadWith(DropList drop, const SaveChoices& choices) {
  if (g_busy.exchange(true)) {
    ShowBusyNotice();
    ReleaseDropList(drop);
    return;
  }
  RunBatch(drop, choices);
}

void RunBatch(DropList drop, const SaveChoices& choices) {
  const Log log = [](std::string_view line) { ShowLogLine(line); };
  const std::uint32_t dropped = DroppedPathCount(drop);
  ClearLogList();
  ClearWorkList();
  try {
    for (std::uint32_t i = 0; i < dropped; ++i) {
      const NativePath path = DroppedPath(drop, i);
      // A dropped file is taken whatever its extension.
      if (TreatAsFolder(path)) {
        ScanDirectory(path, 1);
      } else {
        AddWorkItem(path);
      }
    }
  } catch (const std::bad_alloc&) {
    // The batch's out-of-memory boundary (memory_budget.h): the list ends with the files found.
  }
  const std::uint32_t count = static_cast<std::uint32_t>(g_workList.size());
  SetProgressRange(count);
  SetProgressPosition(0);
  SaveChoices save = choices;
  save.backup = ReadBackupChoice();  // read once: a change during the batch has no effect
  RecompressWorkList(save);          // several files at once, shown as if one after another
  if (count == 0) {
    LogLine(log, messages::kNoPngFound);
    LogLine(log, "");
  }
  ReleaseDropList(drop);
  g_busy.store(false);
  LogLine(log, messages::kAllDone);
  LogLine(log, "");
}
