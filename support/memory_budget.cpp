// One process-wide count of reserved bytes against the budget, with a wait for room.
#include "support/memory_budget.h"

#include <algorithm>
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

MemoryReservation::~MemoryReservation() {
  if (bytes_ == 0) return;
  std::lock_guard lock(g_mutex);
  g_reserved -= bytes_;
  g_released.notify_all();
}

bool MemoryReservation::Reserve(std::uint64_t bytes) {
  std::unique_lock lock(g_mutex);
  if (bytes > BudgetLocked()) return false;
  // Every holder finishes its file without reserving again, so the wait always ends.
  g_released.wait(lock, [&] { return g_reserved + bytes <= BudgetLocked(); });
  g_reserved += bytes;
  bytes_ = bytes;
  return true;
}
