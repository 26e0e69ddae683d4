// Which files of a batch must wait for an earlier one: those that name the same file (by the same
// path, or by another name of the same file: a hard link), and those whose path is the other's
// backup name ("_a.png" beside "a.png"), in either direction. Run one after another they see each
// other's results; run at once they would race (the first one's backup link changes the file the
// second read, which then fails its identity check).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "batch/work_list.h"

inline constexpr std::uint32_t kNoFile = UINT32_MAX;

// The (at most three) earlier files a file waits for; kNoFile for none. Waiting for the latest
// earlier file that shares each of its two names, and the latest that is the same file, is
// enough: that one waited for the one before.
using FileDependencies = std::array<std::uint32_t, 3>;

// One entry per item of `list`. Paths are compared after links are followed and the path made
// absolute and normal, ASCII letters without regard to case (a case-insensitive file system
// takes "A.png" for "a.png"; on others the extra wait costs only time). Throws std::bad_alloc
// when out of memory.
void FindPathDependencies(const WorkList& list, std::vector<FileDependencies>& dependencies);
