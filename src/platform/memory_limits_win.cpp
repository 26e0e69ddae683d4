// Memory limits on Windows: the physical memory and commit limit, and the limits of a job object
// the process runs in.
#include <windows.h>

#include "platform/memory_limits.h"

namespace {

bool Status(MEMORYSTATUSEX& status) {
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) != 0;
}

}  // namespace

std::uint64_t PhysicalMemory() {
  MEMORYSTATUSEX status{};
  if (!Status(status)) return std::uint64_t{1} << 30;  // unknown: assume 1 GiB
  return status.ullTotalPhys;
}

// Windows does not overcommit: what may be allocated is bounded by the commit limit.
std::uint64_t AddressSpaceLimit() {
  MEMORYSTATUSEX status{};
  if (!Status(status)) return PhysicalMemory();
  return status.ullTotalPageFile;
}

std::uint64_t ContainerMemoryLimit() {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION job{};
  if (!QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &job, sizeof job,
                                 nullptr)) {
    return kNoLimit;  // not in a job, or it can't be asked
  }
  std::uint64_t least = kNoLimit;
  const DWORD flags = job.BasicLimitInformation.LimitFlags;
  if (flags & JOB_OBJECT_LIMIT_PROCESS_MEMORY) least = job.ProcessMemoryLimit;
  if ((flags & JOB_OBJECT_LIMIT_JOB_MEMORY) && job.JobMemoryLimit < least) {
    least = job.JobMemoryLimit;
  }
  return least;
}

// A thread's stack is reserved from the address space, which the commit limit doesn't count;
// allocations are charged as they are committed.
std::uint64_t ThreadReservation() {
  return 0;
}
