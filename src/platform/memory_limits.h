// What the system really lets this process use of memory and address space: the figures the
// memory budget is made of. memory_limits_posix.cpp and memory_limits_win.cpp implement them.
#pragma once

#include <cstdint>

inline constexpr std::uint64_t kNoLimit = UINT64_MAX;

// The machine's physical memory.
std::uint64_t PhysicalMemory();

// The most the process may map: POSIX RLIMIT_AS; the commit limit on Windows (it does not
// overcommit). kNoLimit where there is none.
std::uint64_t AddressSpaceLimit();

// The memory limit of the group the process runs in: the least of its control group's and its
// ancestors' (cgroup v2 memory.max, v1 memory.limit_in_bytes) on Linux, a job object's process or
// job memory limit on Windows. kNoLimit where there is none or it can't be read.
std::uint64_t ContainerMemoryLimit();

// The address space each thread the process starts reserves for itself whether it uses it or
// not: its stack, and on glibc the malloc arena a new thread may get (64 MiB on 64-bit systems).
std::uint64_t ThreadReservation();
