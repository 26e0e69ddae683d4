// One process-wide count of reserved bytes against the budget, with a wait for room.
#include "recompress/memory_budget.h"

#include <zopfli/util.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/file_system.h"
#include "recompress/saturating.h"
#include "recompress/thread_pool.h"

namespace {

// Zopfli's working memory per byte of a master block being compressed: its longest-match cache,
// hash chains, LZ77 stores and the optimal parse's arrays. Measured at about 105 bytes for
// incompressible data (the worst case); kept with room to spare.
constexpr std::uint64_t kZopfliBytesPerInputByte = 128;
// A master block's written blocks, kept until every master block is done: no more than its input
// (stored blocks) and a few headers.
constexpr std::uint64_t kWrittenBytesPerInputByte = 2;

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

std::uint64_t MemoryForRecompression(std::uint64_t fileSize, std::uint64_t idatSize,
                                     std::uint64_t room, bool sideBySide) {
  const std::uint64_t blocks = room / ZOPFLI_MASTER_BLOCK_SIZE + 1;
  const std::uint64_t atOnce = sideBySide ? std::min<std::uint64_t>(blocks, WorkerCount()) : 1;
  std::uint64_t zopfli =
      std::min<std::uint64_t>(room, ZOPFLI_MASTER_BLOCK_SIZE) * kZopfliBytesPerInputByte * atOnce;
  // The master blocks' written blocks wait for each other to be joined.
  if (room > ZOPFLI_MASTER_BLOCK_SIZE) {
    zopfli = SaturatingSum(zopfli, SaturatingProduct(room, kWrittenBytesPerInputByte));
  }
  // The inflated data, the new stream (no larger than the data plus its block headers) and the
  // check, each at most the room.
  const std::uint64_t room3 = SaturatingSum(SaturatingProduct(room, 3), room / 64);
  return SaturatingSum(SaturatingSum(fileSize, idatSize), SaturatingSum(room3, zopfli));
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
