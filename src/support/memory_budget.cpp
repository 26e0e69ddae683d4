// One process-wide count of reserved bytes against the budget, with a wait for room.
#include "support/memory_budget.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <condition_variable>
#include <mutex>

#include "platform/memory_limits.h"
#include "support/saturating.h"
#include "support/thread_pool.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_released;
std::uint64_t g_budget = 0;  // 0: not chosen yet
std::uint64_t g_reserved = 0;
unsigned g_waiters = 0;

// Half of what the process may really use: the least of the physical memory, its container's
// limit, and the address-space limit less what the threads reserve of it for themselves.
std::uint64_t MachineBudget() {
  std::uint64_t usable = std::min(PhysicalMemory(), ContainerMemoryLimit());
  const std::uint64_t space = AddressSpaceLimit();
  if (space != kNoLimit) {
    const unsigned threads = MostPoolThreads() == UINT_MAX ? 0 : MostPoolThreads() + 1;
    const std::uint64_t reserved = SaturatingProduct(threads, ThreadReservation());
    usable = std::min(usable, space > reserved ? space - reserved : 0);
  }
  return std::max<std::uint64_t>(usable / 2, 1);
}

std::uint64_t BudgetLocked() {
  if (g_budget == 0) g_budget = MachineBudget();
  return g_budget;
}

}  // namespace

std::uint64_t MemoryBudget() {
  std::lock_guard lock(g_mutex);
  return BudgetLocked();
}

void SetMemoryBudget(std::uint64_t bytes) {
  std::lock_guard lock(g_mutex);
  g_budget = bytes;
}

std::uint64_t MemoryHeld() {
  std::lock_guard lock(g_mutex);
  return g_reserved;
}

unsigned MemoryWaiters() {
  std::lock_guard lock(g_mutex);
  return g_waiters;
}

MemoryReservation::~MemoryReservation() {
  if (held_ == 0) return;
  std::lock_guard lock(g_mutex);
  g_reserved -= held_;
  g_released.notify_all();
}

bool MemoryReservation::WaitToHold(std::uint64_t bytes) {
  std::unique_lock lock(g_mutex);
  if (held_ != 0) {
    g_reserved -= held_;
    held_ = 0;
    g_released.notify_all();
  }
  if (bytes > BudgetLocked()) return false;
  // Nobody waits while holding anything, and every holder finishes or lets go of its file
  // without waiting, so the wait always ends.
  ++g_waiters;
  g_released.wait(lock, [&] { return g_reserved + bytes <= BudgetLocked(); });
  --g_waiters;
  g_reserved += bytes;
  held_ = bytes;
  return true;
}

bool MemoryReservation::Reserve(std::uint64_t bytes) {
  assert(charged_ == 0);
  reached_ = bytes;
  if (bytes > held_ && !WaitToHold(bytes)) return false;
  charged_ = bytes;
  return true;
}

Growth MemoryReservation::Grow(std::uint64_t bytes) {
  const std::uint64_t total = SaturatingSum(charged_, bytes);
  if (total > held_) {
    std::lock_guard lock(g_mutex);
    const std::uint64_t budget = BudgetLocked();
    // Never recorded as reached: the attempt goes another way (its parts one after another) or
    // is refused, and a later wait for more than the budget could never end but in refusal.
    if (total > budget) return Growth::TooLarge;
    reached_ = std::max(reached_, total);
    // What the others hold, and this one's total beside it.
    if (g_reserved - held_ > budget - total) return Growth::Busy;
    g_reserved += total - held_;
    held_ = total;
  }
  reached_ = std::max(reached_, total);
  charged_ = total;
  return Growth::Granted;
}

void MemoryReservation::Freed(std::uint64_t bytes) {
  charged_ -= std::min(charged_, bytes);
}

bool MemoryReservation::StartAgain() {
  const std::uint64_t reached = reached_;
  charged_ = 0;
  reached_ = 0;
  return WaitToHold(std::max(reached, held_));
}
