// The fault hook itself: one atomic pointer, read before each fallible file-system call.
#include "platform/fault_injection.h"

#include <atomic>

namespace {
std::atomic<FaultHook> g_faultHook{nullptr};
}

void SetFaultHook(FaultHook hook) {
  g_faultHook.store(hook);
}

bool FaultInjected(FaultPoint point, const std::filesystem::path& path) {
  FaultHook hook = g_faultHook.load(std::memory_order_relaxed);
  return hook != nullptr && hook(point, path);
}
