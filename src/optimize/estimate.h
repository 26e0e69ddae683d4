// A fast exact estimate of how small data deflates: libdeflate's compressor at a given level. Its
// size ranks candidates; the bytes written are always Zopfli's.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

struct libdeflate_compressor;

// What one estimator holds besides the data and its output: libdeflate's compressor at its
// highest level, with room to spare.
inline constexpr std::uint64_t kEstimatorMemory = 8 << 20;

// libdeflate's compressor at one level, freed when it goes out of scope.
class DeflateEstimator {
 public:
  // `level` from 1 (fastest) to 12 (near-optimal parsing). Throws std::bad_alloc when out of
  // memory.
  explicit DeflateEstimator(int level);
  DeflateEstimator(const DeflateEstimator&) = delete;
  DeflateEstimator& operator=(const DeflateEstimator&) = delete;
  ~DeflateEstimator();

  // The size of the raw deflate stream libdeflate writes for `data`: the same on every run and
  // machine for one version of the library. Throws std::bad_alloc when out of memory.
  std::uint64_t Size(std::span<const std::uint8_t> data);

 private:
  libdeflate_compressor* compressor_;
  std::vector<std::uint8_t> out_;
};

// The version of libdeflate the estimates come from ("1.14"): a result store's recipe names it,
// since another version may rank candidates otherwise.
const char* EstimatorVersion();
