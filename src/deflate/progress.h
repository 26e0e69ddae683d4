// Progress within one file's recompression, for front ends that show it. The deflate reports the
// steps it splits a file's image data into as they finish, from whichever thread finished them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

// Called with the steps done so far and the steps in all; may be called from any thread.
using DeflateProgress = std::function<void(std::uint32_t done, std::uint32_t total)>;

// While alive, deflates started on the constructing thread report to `progress`.
class ScopedDeflateProgress {
 public:
  explicit ScopedDeflateProgress(DeflateProgress progress);
  ScopedDeflateProgress(const ScopedDeflateProgress&) = delete;
  ScopedDeflateProgress& operator=(const ScopedDeflateProgress&) = delete;
  ~ScopedDeflateProgress();

 private:
  DeflateProgress previous_;
};

// The calling thread's progress receiver; empty when nobody listens.
const DeflateProgress& CurrentDeflateProgress();

// Several deflates of one job reported as one, to the receiver that was current on the thread
// that made it: each deflate's steps scaled to its weight (its input's size, plus one), summed.
// Reports may come from any thread, in any order.
class CombinedProgress {
 public:
  // Throws std::bad_alloc when there is no room to keep count.
  explicit CombinedProgress(std::span<const std::uint64_t> weights);
  CombinedProgress(const CombinedProgress&) = delete;
  CombinedProgress& operator=(const CombinedProgress&) = delete;

  // The receiver for deflate `index` (to be made current where it runs, ScopedDeflateProgress);
  // it refers to this object, which must outlive it. Empty when nobody listens to the whole.
  DeflateProgress For(std::size_t index);

 private:
  void Report(std::size_t index, std::uint32_t done, std::uint32_t total);

  // A copy: the deflates make their own receivers current, on this thread too.
  const DeflateProgress report_;
  std::vector<std::uint64_t> weights_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> done_;  // each deflate's share reached so far
  std::atomic<std::uint64_t> sum_ = 0;
  std::uint64_t whole_ = 0;
  unsigned shift_ = 0;  // the sum and the whole scaled down to fit 32 bits
};
