// The process's one pool of worker threads. The batch runs files on it and the deflate runs
// master blocks on it, so that at most WorkerCount() tasks run at any moment, whichever level
// queued them: a 2-core machine is never oversubscribed and a 16-core one is used in full.
//
// What holds at every moment, and who relies on it:
// - Places: a task holds a place while it runs; at most WorkerCount() places are held (after the
//   count is lowered, until enough running tasks end). Threads outside the pool never hold one.
// - Lending: a task that waits for a group of its own (a file for its master blocks, a master
//   block for its blocks) keeps its place while it runs that group's queued tasks itself; only
//   when none is queued does it lend its place, for the group's running tasks to finish. Once
//   they have, it waits for a place again, and such waiters go before any new task starts. So a
//   waiting task always makes progress, whatever the other tasks do: no deadlock among groups.
// - Order: queued tasks start lowest `order` first (the batch gives each file its index), so the
//   oldest file's work goes first and a file's lines can be shown as soon as they come.
// - The memory budget (memory_budget.h): each file reserves its deflate's parts as up to
//   WorkerCount() at once. A file waiting for memory holds its place but no memory, and every
//   file holding memory finishes, or lets go of it, without waiting for more, so the wait ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <utility>

// How many tasks may run at once. 0 (the start value) means std::thread::hardware_concurrency(),
// or 1 when that is unknown. May be called at any time; running tasks are not interrupted.
void SetWorkerCount(unsigned count);
unsigned WorkerCount();

// How many threads the pool ever starts: under an address-space limit, as many as half of it
// holds with ThreadReservation() each, the main thread counted (at least one); else no cap. A
// task that can't get a thread waits in the queue; the lending rule above keeps that from
// deadlocking, since a waiting task runs its own group's queued tasks itself.
unsigned MostPoolThreads();

// Tasks queued together and waited for together. Queued tasks start lowest `order` first, ties in
// queueing order, so that the work of the oldest file in a batch goes first.
//
// A task that waits for a group of its own (a file waiting for its master blocks) first runs that
// group's queued tasks itself; when none is left it hands its place to another task while the
// rest finish, and takes a place back, before any new task starts, to go on. Threads outside the
// pool only wait; they never run tasks, so they never count against WorkerCount().
//
// Tasks must not throw.
class TaskGroup {
 public:
  // Takes the order of the task the calling thread is running, or 0 outside the pool.
  TaskGroup();
  explicit TaskGroup(std::uint64_t order);
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Waits for every task of the group.
  ~TaskGroup();

  // Queues `task`. False when it could not be queued (no memory, or no thread could be started);
  // then nothing of it runs and the caller keeps the work.
  template <typename Task>
  bool Run(Task&& task) {
    try {
      return Queue(std::function<void()>(std::forward<Task>(task)));
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  // Returns once every task queued so far has finished.
  void Wait();

 private:
  friend class ThreadPool;
  bool Queue(std::function<void()> task);

  std::uint64_t order_;
  std::size_t unfinished_ = 0;  // queued or running; guarded by the pool's mutex
};
