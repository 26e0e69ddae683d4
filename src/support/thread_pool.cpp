// The worker pool: a queue ordered by (order, sequence), a count of running tasks kept at or
// below the limit, and threads started on demand when every existing one is busy or waiting.
#include "support/thread_pool.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/memory_limits.h"

namespace {

thread_local bool t_poolThread = false;
thread_local std::uint64_t t_order = 0;  // order of the task this thread runs

}  // namespace

class ThreadPool {
 public:
  static ThreadPool& Instance() {
    // Never destroyed: the process may end while tasks still run (the window closed mid-file),
    // and joining them at exit would keep the process alive until they finish.
    static ThreadPool* const pool = new ThreadPool;
    return *pool;
  }

  void SetLimit(unsigned count) {
    std::lock_guard lock(mutex_);
    requested_ = count;
    StartThreadsIfNeeded();
    changed_.notify_all();
  }

  unsigned Limit() {
    std::lock_guard lock(mutex_);
    return LimitLocked();
  }

  bool Queue(TaskGroup& group, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    const Key key{group.order_, sequence_++};
    try {
      queue_.emplace(key, Task{&group, std::move(task)});
    } catch (const std::bad_alloc&) {
      return false;
    }
    StartThreadsIfNeeded();
    if (threads_ == 0) {  // not even one thread could be started
      queue_.erase(key);
      return false;
    }
    ++group.unfinished_;
    changed_.notify_all();
    return true;
  }

  void Wait(TaskGroup& group) {
    std::unique_lock lock(mutex_);
    if (!t_poolThread) {
      changed_.wait(lock, [&] { return group.unfinished_ == 0; });
      return;
    }
    // A running task holds a place; it keeps it while it runs its own group's queued tasks.
    while (group.unfinished_ != 0) {
      auto own = std::find_if(queue_.lower_bound(Key{group.order_, 0}), queue_.end(),
                              [&](const auto& entry) { return entry.second.group == &group; });
      if (own != queue_.end()) {
        const Key key = own->first;
        Task task = std::move(own->second);
        queue_.erase(own);
        RunTask(lock, key, std::move(task));
        continue;
      }
      // The rest runs elsewhere: lend the place meanwhile, then take one back before new work.
      --running_;
      StartThreadsIfNeeded();
      changed_.notify_all();
      changed_.wait(lock, [&] { return group.unfinished_ == 0; });
      ++resuming_;
      changed_.wait(lock, [&] { return running_ < LimitLocked(); });
      --resuming_;
      ++running_;
    }
  }

 private:
  struct Task {
    TaskGroup* group;
    std::function<void()> work;
  };
  using Key = std::pair<std::uint64_t, std::uint64_t>;  // order, queueing sequence

  ThreadPool() = default;

  unsigned LimitLocked() const {
    if (requested_ != 0) return requested_;
    return std::max(1u, std::thread::hardware_concurrency());
  }

  unsigned FreePlaces() const {
    const unsigned taken = running_ + resuming_;
    const unsigned limit = LimitLocked();
    return taken < limit ? limit - taken : 0;
  }

  bool CanStart() const { return !queue_.empty() && resuming_ == 0 && FreePlaces() > 0; }

  // Makes sure there are enough idle threads for the queued tasks that may start now.
  void StartThreadsIfNeeded() {
    const std::size_t wanted = std::min<std::size_t>(queue_.size(), FreePlaces());
    while (idle_ < wanted && threads_ < MostPoolThreads()) {
      try {
        std::thread(&ThreadPool::WorkerLoop, this).detach();
      } catch (const std::exception&) {
        // No thread (system_error) or no memory for its state (bad_alloc): go on with the
        // threads there are. Nothing may escape: the task is already queued.
        return;
      }
      ++idle_;
      ++threads_;
    }
  }

  // Runs `task`, which holds a place, with the lock released; then counts it finished.
  void RunTask(std::unique_lock<std::mutex>& lock, const Key& key, Task task) {
    const std::uint64_t outer = t_order;
    t_order = key.first;
    {
      std::function<void()> work = std::move(task.work);
      lock.unlock();
      work();
    }
    lock.lock();
    t_order = outer;
    if (--task.group->unfinished_ == 0) changed_.notify_all();
  }

  void WorkerLoop() {
    t_poolThread = true;
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return CanStart(); });
      --idle_;
      ++running_;
      auto first = queue_.begin();
      const Key key = first->first;
      Task task = std::move(first->second);
      queue_.erase(first);
      RunTask(lock, key, std::move(task));
      --running_;
      ++idle_;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Key, Task> queue_;
  std::uint64_t sequence_ = 0;
  unsigned requested_ = 0;
  unsigned running_ = 0;   // tasks holding a place
  unsigned resuming_ = 0;  // waiters whose group finished, waiting for a place
  unsigned idle_ = 0;      // threads waiting for a task, or starting up
  unsigned threads_ = 0;
};

unsigned MostPoolThreads() {
  static const unsigned most = [] {
    const std::uint64_t space = AddressSpaceLimit();
    const std::uint64_t each = ThreadReservation();
    if (space == kNoLimit || each == 0) return UINT_MAX;
    const std::uint64_t fit = space / 2 / each;  // the main thread among them
    return static_cast<unsigned>(std::clamp<std::uint64_t>(fit, 2, UINT_MAX) - 1);
  }();
  return most;
}

void SetWorkerCount(unsigned count) {
  ThreadPool::Instance().SetLimit(count);
}
unsigned WorkerCount() {
  return ThreadPool::Instance().Limit();
}

TaskGroup::TaskGroup() : order_(t_order) {}
TaskGroup::TaskGroup(std::uint64_t order) : order_(order) {}
TaskGroup::~TaskGroup() {
  Wait();
}

bool TaskGroup::Queue(std::function<void()> task) {
  return ThreadPool::Instance().Queue(*this, std::move(task));
}

void TaskGroup::Wait() {
  ThreadPool::Instance().Wait(*this);
}
