// Independent pieces of one job run as tasks on the process's worker pool (thread_pool.h).
#pragma once

#include <cstddef>

#include "recompress/thread_pool.h"

// Runs task(i) for i in 0 .. count-1 side by side, each on the pool or, when it can't be queued,
// here, and returns when all are done; one after another here when not `sideBySide`. `task` must
// not throw.
template <typename Task>
void ForEachSideBySide(std::size_t count, const Task& task, bool sideBySide = true) {
  if (count == 1 || !sideBySide) {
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
