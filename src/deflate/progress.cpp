// The calling thread's deflate-progress receiver, and several deflates' steps summed into one.
#include "deflate/progress.h"

#include <algorithm>
#include <utility>

#include "support/saturating.h"

namespace {
thread_local DeflateProgress t_progress;
}  // namespace

ScopedDeflateProgress::ScopedDeflateProgress(DeflateProgress progress)
    : previous_(std::exchange(t_progress, std::move(progress))) {}

ScopedDeflateProgress::~ScopedDeflateProgress() {
  t_progress = std::move(previous_);
}

const DeflateProgress& CurrentDeflateProgress() {
  return t_progress;
}

// Afterwards shift_ grows until whole_ >> shift_ is below 2^31, so both the scaled sum and the
// scaled whole fit the receiver's 32-bit arguments.
CombinedProgress::CombinedProgress(std::span<const std::uint64_t> weights)
    : report_(CurrentDeflateProgress()),
      weights_(weights.begin(), weights.end()),
      done_(std::make_unique<std::atomic<std::uint64_t>[]>(weights.size())) {
  for (std::uint64_t& weight : weights_) {
    // One is added to each weight, saturating, so a deflate of empty input still counts toward the
    // whole.
    weight = SaturatingSum(weight, 1);
    whole_ = SaturatingSum(whole_, weight);
  }
  while ((whole_ >> shift_) >= (std::uint64_t{1} << 31)) ++shift_;
}

DeflateProgress CombinedProgress::For(std::size_t index) {
  if (!report_) return {};
  return [this, index](std::uint32_t done, std::uint32_t total) { Report(index, done, total); };
}

void CombinedProgress::Report(std::size_t index, std::uint32_t done, std::uint32_t total) {
  // For example, weight 100 with 3 of 4 steps done gives a share of 75.
  const std::uint64_t weight = weights_[index];
  // Exact at the end, so that the whole is reached; a step's share in between.
  const std::uint64_t share =
      total == 0 || done >= total
          ? weight
          : std::min(weight,
                     static_cast<std::uint64_t>(static_cast<double>(weight) * done / total));
  std::uint64_t before = done_[index].load();
  // The share is raised by compare-exchange only when higher, so a late, lower report from another
  // thread leaves it unchanged.
  while (share > before && !done_[index].compare_exchange_weak(before, share)) {
  }
  // Only the rise is added to sum_, so each deflate adds at most its weight and the sum never
  // passes the whole.
  const std::uint64_t sum = share > before ? sum_ += share - before : sum_.load();
  report_(static_cast<std::uint32_t>(sum >> shift_), static_cast<std::uint32_t>(whole_ >> shift_));
}
