// How the integers the cost model takes the logarithm of are cut into chunks for hashing, and the
// histograms whose entropy is compared: shared by the Linux tool that hashes glibc's and
// libzopfli's values and the Windows test that hashes its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "deflate/zopfli/reference_log.h"
#include "reference/value_hash.h"

namespace log_ranges {

inline constexpr std::uint32_t kChunkSize = 1u << 22;
inline constexpr std::uint32_t kChunkCount =
    (PELAGOR_LARGEST_LOG_ARGUMENT + kChunkSize - 1) / kChunkSize;

// The integers of chunk `index`: first..last, both included.
inline std::uint32_t ChunkFirst(std::uint32_t index) {
  return index * kChunkSize + 1;
}
inline std::uint32_t ChunkLast(std::uint32_t index) {
  const std::uint64_t last = std::uint64_t{index + 1} * kChunkSize;
  return last < PELAGOR_LARGEST_LOG_ARGUMENT ? static_cast<std::uint32_t>(last)
                                             : PELAGOR_LARGEST_LOG_ARGUMENT;
}

// Histograms of 288 symbols (a literal/length histogram) whose counts run through every integer
// below 2,000,000 once, in order, with every 97th count zero (a symbol priced as if seen once):
// their sums span the range up to the largest.
inline constexpr std::size_t kSymbols = 288;
inline constexpr std::size_t kHistograms = 2000000 / kSymbols;
inline std::vector<std::size_t> Histogram(std::size_t index) {
  std::vector<std::size_t> counts(kSymbols);
  for (std::size_t i = 0; i < kSymbols; ++i) {
    const std::size_t count = index * kSymbols + i + 1;
    counts[i] = count % 97 == 0 ? 0 : count;
  }
  return counts;
}

// The hash of `entropy` (the library's ZopfliCalculateEntropy, as a function of a histogram giving
// each symbol's cost) over all the histograms above.
template <typename Entropy>
std::uint64_t HashOfEntropies(Entropy entropy) {
  ValueHash hash;
  for (std::size_t index = 0; index < kHistograms; ++index) {
    for (double bits : entropy(Histogram(index))) hash.Add(bits);
  }
  return hash.Value();
}

}  // namespace log_ranges
