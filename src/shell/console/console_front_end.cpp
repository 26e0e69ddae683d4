// The batch's user interface on a terminal: log lines on standard output, escaped, or with --json
// one JSON record per file instead; on standard error, when it is a terminal, a progress line for
// the file the log is on (cleared before each log line) and a summary at the end. The batch
// thread, the recompressing threads and a ticker that moves the elapsed time all draw under one
// mutex, so lines never mix.
#include "shell/console/console_front_end.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "batch/work_list.h"
#include "shell/console/command_line.h"
#include "shell/console/console_system.h"
#include "shell/console/escaped_text.h"
#include "shell/console/json_record.h"
#include "shell/console/status_text.h"

namespace {

struct StepCount {
  std::uint32_t done = 0;
  std::uint32_t total = 0;
};

class Console {
 public:
  void SetBackup(bool backup) { backup_ = backup; }
  bool Backup() const { return backup_; }
  void SetOutput(const ConsoleOutput& output) { output_ = output; }

  void StartBatch() {
    std::lock_guard lock(mutex_);
    start_ = std::chrono::steady_clock::now();
  }

  void SetFiles(std::uint32_t files) {
    {
      std::lock_guard lock(mutex_);
      files_ = files;
      position_ = 0;
    }
    if (terminal_ && files > 0) StartTicker();
  }

  void SetPosition(std::uint32_t position) {
    std::lock_guard lock(mutex_);
    position_ = position;
    steps_.erase(steps_.begin(), steps_.lower_bound(position));
    if (position_ >= files_) {
      ClearProgress();
    } else {
      DrawProgress();
    }
  }

  void FileProgress(std::uint32_t file, std::uint32_t done, std::uint32_t total) {
    if (!terminal_) return;
    std::lock_guard lock(mutex_);
    if (file < position_) return;
    try {
      StepCount& steps = steps_[file];
      // Steps finish on several threads, so their reports may arrive out of order.
      if (steps.total != total || done > steps.done) steps = {done, total};
    } catch (const std::bad_alloc&) {
      return;  // only the progress line misses this step
    }
    if (file == position_) DrawProgress();
  }

  // Counted from the value, never from the log's text. With --json the file's record is written
  // here, from the lines kept since the last file: its path line and its status line.
  void Outcome(std::uint32_t file, const FileOutcome& outcome) {
    std::lock_guard lock(mutex_);
    if (outcome.rewritten) {
      ++totals_.rewritten;
      totals_.bytesBefore += outcome.oldSize;
      totals_.bytesAfter += outcome.newSize;
      if (outcome.changed) ++totals_.changed;
    } else if (outcome.status == FileStatus::KeptOriginal) {
      ++totals_.keptOriginal;  // not a failure: the file is as the user asked
    } else if (outcome.status == FileStatus::AlreadyDone) {
      ++totals_.alreadyDone;
    } else {
      ++totals_.failed;
    }
    try {
      const std::string path =
          file < g_workList.size() ? PathForLog(g_workList[file].path) : std::string();
      if (output_.json) {
        std::string_view line;  // the last line of the block after its path, the empty one aside
        for (std::size_t i = 1; i < block_.size(); ++i) {
          if (!block_[i].empty()) line = block_[i];
        }
        ClearProgress();
        Write(JsonRecord(path, line, outcome, output_.dryRun));
        DrawProgress();
      }
      if (output_.check && outcome.rewritten && outcome.changed) {
        ClearProgress();
        ErrorLine(kCommandName + (": " + EscapedForConsole(path)), ": would change");
        DrawProgress();
      }
    } catch (const std::bad_alloc&) {
      logFailed_ = true;
      ErrorLine(kCommandName, ": no memory to write the log");
    }
    block_.clear();
  }

  // A log line that can't be written fails the run, but the batch goes on to its end. With
  // --json the line is only kept for the file's record.
  void Line(std::string_view text) {
    std::lock_guard lock(mutex_);
    if (output_.json) {
      try {
        block_.emplace_back(text);
      } catch (const std::bad_alloc&) {
        // The record misses this line; its outcome is still complete.
      }
      return;
    }
    ClearProgress();
    try {
      std::string line = EscapedForConsole(text);
      line += '\n';
      Write(line);
    } catch (const std::bad_alloc&) {
      if (!logFailed_) ErrorLine(kCommandName, ": no memory to write the log");
      logFailed_ = true;
    }
    DrawProgress();
  }

  // A line on standard error beside the progress line, such as why the result store is not used.
  void Problem(std::string_view text) {
    std::lock_guard lock(mutex_);
    ClearProgress();
    ErrorLine(text, "");
    DrawProgress();
  }

  // Stops the ticker, clears the progress line and prints the summary on a terminal.
  void Finish() {
    StopTicker();
    std::lock_guard lock(mutex_);
    ClearProgress();
    if (!terminal_) return;
    try {
      ErrorLine(SummaryText(totals_, std::chrono::steady_clock::now() - start_, output_.dryRun),
                "");
    } catch (const std::bad_alloc&) {
      // No summary; the log and the exit status are complete.
    }
  }

  bool AnyFailed() {
    std::lock_guard lock(mutex_);
    return totals_.failed > 0;
  }
  bool LogFailed() {
    std::lock_guard lock(mutex_);
    return logFailed_;
  }
  bool AnyChanged() {
    std::lock_guard lock(mutex_);
    return totals_.changed > 0;
  }

  ~Console() { StopTicker(); }

 private:
  // The rest run with mutex_ held.
  void DrawProgress() noexcept {
    if (!terminal_ || position_ >= files_) return;
    const auto found = steps_.find(position_);
    const StepCount steps = found == steps_.end() ? StepCount{} : found->second;
    try {
      std::string text = ProgressText(position_ + 1, files_, steps.done, steps.total,
                                      std::chrono::steady_clock::now() - start_);
      // A line that wraps could not be cleared by returning to its start.
      const unsigned columns = TerminalColumns();
      if (columns > 0 && text.size() >= columns) text.resize(columns - 1u);
      WriteAllTo(StandardStream::Error, OverLineText(text));
      progressShown_ = true;
    } catch (const std::bad_alloc&) {
      // No memory for the progress line: it stays as it was.
    }
  }

  // Writes `bytes` to standard output unless an earlier write failed; the first failure is named
  // on standard error and fails the run.
  void Write(std::string_view bytes) {
    if (logFailed_) return;
    if (!WriteAllTo(StandardStream::Output, bytes)) {
      logFailed_ = true;
      ErrorLine(std::string(kCommandName) + ": cannot write the log to standard output: ",
                ErrorText());
    }
  }

  void ClearProgress() {
    if (!progressShown_) return;
    WriteAllTo(StandardStream::Error, clearLine_);
    progressShown_ = false;
  }

  // Writes `text` and `more` as one line on standard error, without allocating.
  static void ErrorLine(std::string_view text, std::string_view more) {
    WriteAllTo(StandardStream::Error, text);
    WriteAllTo(StandardStream::Error, more);
    WriteAllTo(StandardStream::Error, "\n");
  }

  // The elapsed time moves once a second even while a step takes long.
  void StartTicker() {
    if (ticker_.joinable()) return;
    try {
      ticker_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        while (!stopTicker_ && position_ < files_) {
          tick_.wait_for(lock, std::chrono::seconds(1));
          if (!stopTicker_) DrawProgress();
        }
      });
    } catch (const std::exception&) {
      // No thread, or no memory for one: the line still moves with every step.
    }
  }

  void StopTicker() {
    {
      std::lock_guard lock(mutex_);
      stopTicker_ = true;
    }
    tick_.notify_all();
    if (ticker_.joinable()) ticker_.join();
  }

  const bool terminal_ = ErrorIsTerminal();
  const std::string clearLine_ = ClearLineText();
  bool backup_ = true;
  ConsoleOutput output_;
  std::mutex mutex_;
  std::condition_variable tick_;
  std::thread ticker_;
  bool stopTicker_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::uint32_t files_ = 0;
  std::uint32_t position_ = 0;                // files done, in list order: the log is on this one
  std::map<std::uint32_t, StepCount> steps_;  // latest steps of the files not yet done
  bool progressShown_ = false;
  bool logFailed_ = false;
  BatchTotals totals_;
  std::vector<std::string> block_;  // with --json: the lines of the file whose outcome is next
};

Console g_console;

}  // namespace

void SetConsoleBackupChoice(bool backup) {
  g_console.SetBackup(backup);
}
void SetConsoleOutput(const ConsoleOutput& output) {
  g_console.SetOutput(output);
}
void ShowConsoleProblem(std::string_view text) {
  g_console.Problem(text);
}
void FinishConsoleRun() {
  g_console.Finish();
}
bool AnyFileFailed() {
  return g_console.AnyFailed();
}
bool LogWriteFailed() {
  return g_console.LogFailed();
}
bool AnyFileChanged() {
  return g_console.AnyChanged();
}

std::uint32_t DroppedPathCount(DropList drop) {
  return static_cast<std::uint32_t>(drop->paths.size());
}
NativePath DroppedPath(DropList drop, std::uint32_t index) {
  return drop->paths[index];
}
void ReleaseDropList(DropList drop) {
  drop->paths.clear();
}

void ShowLogLine(std::string_view text) {
  g_console.Line(text);
}

// A console has no list to empty; the batch starts here, so its clock does too.
void ClearLogList() {
  g_console.StartBatch();
}

void SetProgressRange(std::uint32_t count) {
  g_console.SetFiles(count);
}

void SetProgressPosition(std::uint32_t position) {
  g_console.SetPosition(position);
}

void ShowFileProgress(std::uint32_t file, std::uint32_t done, std::uint32_t total) {
  g_console.FileProgress(file, done, total);
}

void ShowFileOutcome(std::uint32_t file, const FileOutcome& outcome) {
  g_console.Outcome(file, outcome);
}

bool ReadBackupChoice() {
  return g_console.Backup();
}

// The console runs one batch per process, so this is not expected; it is said in English.
void ShowBusyNotice() {
  WriteAllTo(StandardStream::Error, kCommandName);
  WriteAllTo(StandardStream::Error, ": a batch is already running; these paths were not taken\n");
}
