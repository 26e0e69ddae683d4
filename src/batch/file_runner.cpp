// The batch thread starts files on the pool as places and dependencies allow, and shows their
// lines and progress strictly in list order; the files' tasks only record their lines.
#include "batch/file_runner.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "batch/front_end.h"
#include "batch/path_dependencies.h"
#include "batch/work_list.h"
#include "deflate/progress.h"
#include "file/recompress_file.h"
#include "support/thread_pool.h"

namespace {

// How far past files that wait for an earlier one the batch looks for files it can start.
constexpr std::size_t kMostWaiting = 64;

struct FileRun {
  std::vector<std::string> lines;  // recorded, not yet shown
  bool finished = false;
  FileOutcome outcome;  // once finished
  std::unique_ptr<TaskGroup> task;
};

// Recompresses work-list item `index`, its progress within the file going to the front end.
void RecompressIndexed(const Log& log, std::size_t index, const SaveChoices& choices) {
  const auto file = static_cast<std::uint32_t>(index);
  ScopedDeflateProgress progress(
      [file](std::uint32_t done, std::uint32_t total) { ShowFileProgress(file, done, total); });
  RecompressFile(log, g_workList[index], choices);
}

class Runner {
 public:
  // Throws std::bad_alloc when there is no room to keep track of the files.
  Runner(const SaveChoices& choices, std::vector<FileDependencies> dependencies)
      : choices_(choices), dependencies_(std::move(dependencies)), files_(g_workList.size()) {
    waiting_.reserve(kMostWaiting);
  }

  // Allocates nothing that could fail once files have started: a line that can't be recorded is
  // lost, a file that can't be queued runs on this thread.
  void Run() {
    std::unique_lock lock(mutex_);
    std::size_t head = 0;   // the oldest file not yet done on screen
    std::size_t shown = 0;  // its lines shown so far
    while (head < files_.size()) {
      StartWhatCan(lock);
      FileRun& file = files_[head];
      if (shown < file.lines.size()) {
        const std::string line = std::move(file.lines[shown++]);
        lock.unlock();
        ShowLogLine(line);
        lock.lock();
      } else if (file.finished) {
        std::unique_ptr<TaskGroup> task = std::move(file.task);
        std::vector<std::string>().swap(file.lines);
        const FileOutcome outcome = file.outcome;
        lock.unlock();
        task.reset();  // its task has returned
        ShowFileOutcome(static_cast<std::uint32_t>(head), outcome);
        SetProgressPosition(static_cast<std::uint32_t>(head + 1));
        lock.lock();
        ++head;
        shown = 0;
      } else {
        changed_.wait(lock);
      }
    }
  }

 private:
  // Only an earlier file is waited for: a file can never wait for itself or a later one.
  bool Ready(std::size_t index) const {
    for (std::uint32_t before : dependencies_[index]) {
      if (before < index && !files_[before].finished) return false;
    }
    return true;
  }

  // The next file that may start: a waiting one whose turn came, else the next in the list.
  bool NextToStart(std::size_t& index) {
    for (std::size_t w = 0; w < waiting_.size(); ++w) {
      if (Ready(waiting_[w])) {
        index = waiting_[w];
        waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(w));
        return true;
      }
    }
    while (next_ < files_.size() && waiting_.size() < kMostWaiting) {
      index = next_++;
      if (Ready(index)) return true;
      waiting_.push_back(index);
    }
    return false;
  }

  void StartWhatCan(std::unique_lock<std::mutex>& lock) {
    std::size_t index = 0;
    while (running_ < WorkerCount() && NextToStart(index)) {
      ++running_;
      bool queued = false;
      try {
        files_[index].task = std::make_unique<TaskGroup>(index);  // older files go first
        queued = files_[index].task->Run([this, index] { RunFile(index); });
      } catch (const std::bad_alloc&) {
      }
      if (!queued) {  // no room to queue it: run it here
        lock.unlock();
        RunFile(index);
        lock.lock();
      }
    }
  }

  void RunFile(std::size_t index) {
    const Log log(
        [this, index](std::string_view line) {
          std::lock_guard lock(mutex_);
          try {
            files_[index].lines.emplace_back(line);
          } catch (const std::bad_alloc&) {
            // Out of memory for one log line: the file goes on, the line is lost.
          }
          changed_.notify_all();
        },
        [this, index](const FileOutcome& outcome) {
          std::lock_guard lock(mutex_);
          files_[index].outcome = outcome;
        });
    RecompressIndexed(log, index, choices_);
    std::lock_guard lock(mutex_);
    files_[index].finished = true;
    --running_;
    changed_.notify_all();
  }

  const SaveChoices choices_;
  const std::vector<FileDependencies> dependencies_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FileRun> files_;
  std::vector<std::size_t> waiting_;  // skipped until an earlier file they depend on is done
  std::size_t next_ = 0;
  unsigned running_ = 0;
};

}  // namespace

void RecompressWorkList(const SaveChoices& choices) {
  std::unique_ptr<Runner> runner;
  try {
    std::vector<FileDependencies> dependencies;
    FindPathDependencies(g_workList, dependencies);
    runner = std::make_unique<Runner>(choices, std::move(dependencies));
  } catch (const std::bad_alloc&) {
    // No memory to run files side by side: one after another on this thread.
    for (std::size_t i = 0; i < g_workList.size(); ++i) {
      const auto file = static_cast<std::uint32_t>(i);
      const Log log([](std::string_view line) { ShowLogLine(line); },
                    [file](const FileOutcome& outcome) { ShowFileOutcome(file, outcome); });
      RecompressIndexed(log, i, choices);
      SetProgressPosition(static_cast<std::uint32_t>(i + 1));
    }
    return;
  }
  runner->Run();
}
