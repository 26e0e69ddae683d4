// The cost model's logarithm is pinned to glibc's FMA log (reference_log.h): where that is the
// log glibc runs in this process, the pinned values must equal it at every integer the cost model
// can take. Elsewhere (a processor without FMA, or GLIBC_TUNABLES choosing) the test says so and
// skips; the committed hashes are then still checked, as the Windows suite checks them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "deflate/zopfli/glibc_log_hashes.inc"
#include "deflate/zopfli/reference_log.h"
#include "reference/log_ranges.h"
#include "reference/value_hash.h"
#include "tests/sanitized.h"

namespace {

bool RunsGlibcsFmaLog() {
  if (const char* tunables = std::getenv("GLIBC_TUNABLES"); tunables != nullptr && *tunables) {
    return false;
  }
  return __builtin_cpu_supports("fma") && __builtin_cpu_supports("avx2");
}

// Calls check(chunk) for every chunk of the range, on every hardware thread.
template <typename Check>
void ForEveryChunk(const Check& check) {
  std::atomic<std::uint32_t> next = 0;
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
    threads.emplace_back([&] {
      for (std::uint32_t chunk; (chunk = next++) < log_ranges::kChunkCount;) check(chunk);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

TEST(PinnedLog, EqualsGlibcsFmaLogOverTheWholeRange) {
  if (kSanitized) GTEST_SKIP() << "576 million logarithms: left to the plain build";
  if (!RunsGlibcsFmaLog()) {
    GTEST_SKIP() << "glibc runs another log than " << PelagorReferenceLogName()
                 << " here: nothing to compare with";
  }
  std::atomic<std::uint64_t> differ = 0;
  std::atomic<std::uint64_t> firstDiffering = 0;
  ForEveryChunk([&](std::uint32_t chunk) {
    for (std::uint32_t n = log_ranges::ChunkFirst(chunk); n <= log_ranges::ChunkLast(chunk); ++n) {
      const double x = n;
      if (PelagorReferenceLog(x) != std::log(x)) {
        std::uint64_t none = 0;
        firstDiffering.compare_exchange_strong(none, n);
        ++differ;
      }
    }
  });
  EXPECT_EQ(differ, 0u) << "differs from glibc's log at " << firstDiffering << " and others";
}

// Where glibc can't be asked, the values must hash as the reference did when it was pinned.
TEST(PinnedLog, HashesAsTheCommittedReferenceWhereGlibcRunsAnotherLog) {
  if (kSanitized) GTEST_SKIP() << "576 million logarithms: left to the plain build";
  if (RunsGlibcsFmaLog()) GTEST_SKIP() << "compared with glibc's FMA log itself above";
  static_assert(std::size(kGlibcLogChunkHashes) == log_ranges::kChunkCount);
  std::vector<std::uint64_t> hashes(log_ranges::kChunkCount);
  ForEveryChunk([&](std::uint32_t chunk) {
    ValueHash hash;
    for (std::uint32_t n = log_ranges::ChunkFirst(chunk); n <= log_ranges::ChunkLast(chunk); ++n) {
      hash.Add(PelagorReferenceLog(static_cast<double>(n)));
    }
    hashes[chunk] = hash.Value();
  });
  for (std::uint32_t chunk = 0; chunk < log_ranges::kChunkCount; ++chunk) {
    EXPECT_EQ(hashes[chunk], kGlibcLogChunkHashes[chunk])
        << "within " << log_ranges::ChunkFirst(chunk) << ".." << log_ranges::ChunkLast(chunk);
  }
}
