// The memory the files of a batch may hold at once, and what happens when memory runs out.
//
// Out of memory, the one policy:
// - C++ allocations report failure by throwing std::bad_alloc, and zlib's "no memory" is turned
//   into the same. Nothing catches it on the way up except at these boundaries:
//   * a file (RecompressFile): the file gets "异常的PNG文件。" ("保存文件失败。" once saving has
//     begun, every step of the save undone by its guard) and the batch goes on with the next;
//   * a line of the log that can't be recorded is lost, and the file goes on (file_runner.cpp);
//   * the batch (RunBatch): a work list that can't grow ends the listing with the files found so
//     far; the batch then ends as always, with "全部任务已经完成。" and g_busy cleared;
//   * the worker pool: a task that can't be queued is run by the caller (thread_pool.h), and the
//     deflate's own parts report failure as false (deflate/deflate.h).
// - Zopfli (a C library) does not check its own allocations: without memory it crashes. So it is
//   never started on data whose working memory is not within the budget below. Should the system
//   still refuse it (another program took the memory meanwhile), the process ends inside Zopfli:
//   for that file before its temporary file exists, so it stays whole under its name; another
//   file saving at that moment may leave a "NAME.XXXXXX.tmp" beside its intact original.
//
// The budget: half of what the process may really use, the least of the machine's physical
// memory, its container's limit (cgroup, job object) and what it may map (POSIX RLIMIT_AS less
// what the pool's threads reserve for their stacks and malloc arenas, whose number the limit
// caps; the commit limit on Windows).
//
// A file's memory is charged to its reservation as it is really taken, each buffer before it is
// allocated (file/recompress_file.cpp, png/rewrite.cpp):
// - admission: the file's size, known from the open file before a byte is read (Reserve); a file
//   waits here, holding nothing, until its bytes fit beside what the others hold. A file larger
//   than the whole budget is refused unread: "异常的PNG文件。";
// - then, never waiting (Grow): the joined image data; the inflate's output buffer each time it
//   grows (the old and the new buffer side by side while the data moves), so a stream that
//   inflates beyond the budget stops there, and a huge header over a few bytes costs a few bytes;
//   then, from the real size of the inflated data, the deflate's working memory (its parts side
//   by side, or one after another where side by side would not fit at all), the new stream, the
//   check and the new file. Only then is "准备重新压缩。" logged; nothing is charged after it.
// - A growth beyond the whole budget can never fit: the file is refused, "异常的PNG文件。". A
//   growth that would fit but for what the other files hold makes the attempt let go of all it
//   holds and wait (StartAgain) for the total it had reached, then start again from reading the
//   file with that much held. Every waiting file holds nothing and every holding file finishes
//   or lets go without waiting, so the waits end; a file that fits the budget alone is never
//   refused because others hold it.
#pragma once

#include <cstdint>

// The budget in bytes.
std::uint64_t MemoryBudget();
// Replaces the budget (0: back to the machine's). Tests only; not while files run.
void SetMemoryBudget(std::uint64_t bytes);
// What the reservations hold now, and how many of them wait for room (tests).
std::uint64_t MemoryHeld();
unsigned MemoryWaiters();

// What a growth of a reservation came to.
enum class Growth {
  Granted,   // charged
  Busy,      // would fit the budget, but the other files hold the room now; nothing charged
  TooLarge,  // the reservation's charge would exceed the whole budget; nothing charged
};

// A share of the budget held by one file, given back when it is destroyed. The file's attempt
// charges it as it takes memory; what it holds is the most the attempts charged at once, so a
// growth within that asks nothing of the others.
class MemoryReservation {
 public:
  MemoryReservation() = default;
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;
  ~MemoryReservation();

  // Admission, an attempt's first charge (nothing may be charged yet): charges `bytes`. Beyond
  // what is held, it gives back all it holds and waits until the bytes fit beside what the others
  // hold, so that it waits holding nothing. False at once when `bytes` is more than the whole
  // budget.
  bool Reserve(std::uint64_t bytes);
  // Charges `bytes` more, never waiting: within what is held, else taken from the budget when it
  // has room now.
  Growth Grow(std::uint64_t bytes);
  // `bytes` charged before are no longer in use (a buffer freed): the charge drops, the room
  // stays held for this attempt's later growth.
  void Freed(std::uint64_t bytes);
  // After Busy, once the attempt has let go of everything it charged: gives back all it holds,
  // waits until the total the attempt reached (Reached) fits beside what the others hold, and
  // holds that much with nothing charged, for the next attempt. False when that total is more
  // than the whole budget (it changed meanwhile).
  bool StartAgain();

  // What this reservation holds of the budget, and what its attempt uses of that now.
  std::uint64_t Held() const { return held_; }
  std::uint64_t Charged() const { return charged_; }
  // The most the attempt has asked for at once within the budget: its charge, and a growth
  // refused as Busy on top (never one beyond the whole budget).
  std::uint64_t Reached() const { return reached_; }

 private:
  // Holds `bytes`, having given back what was held, once they fit beside the others.
  bool WaitToHold(std::uint64_t bytes);

  std::uint64_t held_ = 0;     // taken from the budget
  std::uint64_t charged_ = 0;  // in use by the attempt, never more than held_
  std::uint64_t reached_ = 0;
};
