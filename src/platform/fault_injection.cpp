// The fault hook itself: one atomic pointer, read before each fallible file-system call.
#include "platform/fault_injection.h"

#include <atomic>

namespace {
// The single hook every caller shares; atomic, so a test can install or remove it while other
// threads are calling FaultInjected.
std::atomic<FaultHook> g_faultHook{nullptr};
}

void SetFaultHook(FaultHook hook) {
  g_faultHook.store(hook);
}

bool FaultInjected(FaultPoint point, const std::filesystem::path& path, std::uint64_t offset) {
  FaultHook hook = g_faultHook.load(std::memory_order_relaxed);
  return hook != nullptr && hook(point, path, offset);
}

std::uint64_t BytesBeforeWriteFault(const std::filesystem::path& path, std::uint64_t position,
                                    std::uint64_t size) {
  // One query decides the common case; only a failing write pays for the bisection. Example:
  // position 100, size 8, and a hook that fails every offset above 104. Offset 108 fails, 104
  // fits, 106 fails and 105 fails, so 4 is returned.
  if (!FaultInjected(FaultPoint::Write, path, position + size)) return size;
  // The largest count that still fits, by bisection over [0, size).
  std::uint64_t fits = 0, fails = size;
  // Invariant: the offset at `fails` has been refused, and the one at `fits` is taken to fit (0 is
  // never asked).
  while (fails - fits > 1) {
    const std::uint64_t middle = fits + (fails - fits) / 2;
    if (FaultInjected(FaultPoint::Write, path, position + middle)) {
      fails = middle;
    } else {
      fits = middle;
    }
  }
  return fits;
}

const char* FaultPointName(FaultPoint point) {
  switch (point) {
    case FaultPoint::OpenForReading:
      return "OpenForReading";
    case FaultPoint::Read:
      return "Read";
    case FaultPoint::CreateTemp:
      return "CreateTemp";
    case FaultPoint::Permissions:
      return "Permissions";
    case FaultPoint::Write:
      return "Write";
    case FaultPoint::Close:
      return "Close";
    case FaultPoint::Times:
      return "Times";
    case FaultPoint::Identify:
      return "Identify";
    case FaultPoint::Backup:
      return "Backup";
    case FaultPoint::Link:
      return "Link";
    case FaultPoint::Replace:
      return "Replace";
    case FaultPoint::ListFolder:
      return "ListFolder";
  }
  // Reached only for a value outside the enumerators, such as an integer cast to FaultPoint.
  return "?";
}
