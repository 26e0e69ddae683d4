// Memory limits on POSIX systems: sysconf, RLIMIT_AS and RLIMIT_STACK, and Linux control groups
// read from /proc/self/cgroup and the cgroup file system.
#include "platform/memory_limits.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>

namespace {

// A limit file's number; kNoLimit for "max", a missing file or anything else.
std::uint64_t ReadLimit(const std::string& path) {
  std::ifstream file(path);
  std::string text;
  if (!(file >> text)) return kNoLimit;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : kNoLimit;
}

// The least of `file` in the group `group` below `root` and in each of its ancestors.
std::uint64_t LeastOnTheWayUp(const std::string& root, std::string group, const char* file) {
  std::uint64_t least = kNoLimit;
  for (;;) {
    least = std::min(least, ReadLimit(root + group + "/" + file));
    if (group.empty() || group == "/") return least;
    group.erase(group.rfind('/'));
  }
}

}  // namespace

std::uint64_t PhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return std::uint64_t{1} << 30;  // unknown: assume 1 GiB
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::uint64_t AddressSpaceLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoLimit;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::uint64_t ContainerMemoryLimit() {
  // Lines "ID:CONTROLLERS:PATH": "0::PATH" for the unified (v2) hierarchy, a list holding
  // "memory" for v1's memory controller.
  std::ifstream groups("/proc/self/cgroup");
  std::uint64_t least = kNoLimit;
  for (std::string line; std::getline(groups, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string group = line.substr(second + 1);
    if (line.compare(0, second + 1, "0::") == 0) {
      least = std::min(least, LeastOnTheWayUp("/sys/fs/cgroup", group, "memory.max"));
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      least =
          std::min(least, LeastOnTheWayUp("/sys/fs/cgroup/memory", group, "memory.limit_in_bytes"));
    }
  }
  return least;
}

std::uint64_t ThreadReservation() {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  rlimit stack;
  std::uint64_t stackSize = 8 * kMiB;  // glibc's size when the limit is infinite
  if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY) {
    stackSize = static_cast<std::uint64_t>(stack.rlim_cur);
  }
#if defined(__GLIBC__) && UINTPTR_MAX > 0xFFFFFFFFu
  return stackSize + 64 * kMiB;
#else
  return stackSize;
#endif
}
