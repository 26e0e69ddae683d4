// One process-wide count of reserved bytes against the budget, with a wait for room.
#include "support/memory_budget.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/file_system.h"

namespace {

std::mutex g_mutex;
std::condition_variable g_released;
std::uint64_t g_budget = 0;  // 0: not chosen yet
std::uint64_t g_reserved = 0;

std::uint64_t MachineBudget() {
  return std::min(PhysicalMemory(), AddressSpaceLimit()) / 2;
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
