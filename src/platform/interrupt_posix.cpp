// Interruptions on POSIX: a fixed table of claimed temporary names, which a signal handler walks
// with async-signal-safe calls only (unlinkat, signal, raise).
#include "platform/interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>

namespace {

// Enough for every save that can run at once: one per thread, at most 4096 threads.
constexpr int kSlots = 4096;

struct Slot {
  std::atomic<bool> taken{false};      // owned by a claim
  std::atomic<bool> published{false};  // folder and name complete: the handler may use them
  int folder = -1;
  char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler reads the flags");

Slot g_slots[kSlots];

void RemoveClaimedAndEnd(int signal) {
  for (Slot& slot : g_slots) {
    if (slot.published.load(std::memory_order_acquire)) unlinkat(slot.folder, slot.name, 0);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void RemoveTempFilesOnInterrupt() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action = {};
    action.sa_handler = RemoveClaimedAndEnd;
    sigemptyset(&action.sa_mask);
    for (int other : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, other);
    sigaction(signal, &action, nullptr);
  }
}

void TempFileClaim::Claim(const FolderHandle& folder, const NativePath& name) noexcept {
  Release();
  const std::string& text = name.native();
  if (text.size() > NAME_MAX) return;
  for (int i = 0; i < kSlots; ++i) {
    bool expected = false;
    if (!g_slots[i].taken.compare_exchange_strong(expected, true)) continue;
    Slot& slot = g_slots[i];
    slot.folder = static_cast<int>(folder.native());
    std::memcpy(slot.name, text.c_str(), text.size() + 1);
    slot.published.store(true, std::memory_order_release);
    slot_ = i;
    return;
  }
}

void TempFileClaim::Release() noexcept {
  if (slot_ < 0) return;
  g_slots[slot_].published.store(false, std::memory_order_release);
  g_slots[slot_].taken.store(false, std::memory_order_release);
  slot_ = -1;
}
