// Independent pieces of one job run as tasks on the process's worker pool (thread_pool.h), or
// one after another on the calling thread where memory allows only one piece at a time.
#pragma once

#include <cstddef>

#include "support/thread_pool.h"

// While alive, ForEachSideBySide on the constructing thread runs its tasks one after another on
// that thread. Nothing then leaves the thread, so every nested ForEachSideBySide of the job runs
// one after another too, and at most one piece's working memory is held at a time.
class OneAfterAnother {
 public:
  OneAfterAnother();
  OneAfterAnother(const OneAfterAnother&) = delete;
  OneAfterAnother& operator=(const OneAfterAnother&) = delete;
  ~OneAfterAnother();

 private:
  bool previous_;
};

// How many pieces of a job on this thread may run at once: WorkerCount(), or 1 while a
// OneAfterAnother is alive here.
unsigned SideBySidePlaces();

// Runs task(i) for i in 0 .. count-1 side by side, each on the pool or, when it can't be queued,
// here, and returns when all are done; one after another here while a OneAfterAnother is alive on
// this thread. `task` must not throw.
template <typename Task>
void ForEachSideBySide(std::size_t count, const Task& task) {
  if (count == 1 || SideBySidePlaces() == 1) {
    for (std::size_t i = 0; i < count; ++i) task(i);
    return;
  }
  TaskGroup group;
  for (std::size_t i = 0; i < count; ++i) {
    auto one = [&task, i] { task(i); };
    if (!group.Run(one)) one();
  }
  group.Wait();
}
