// The per-row filter choices. Every score is an integer, ties go to the lowest filter type.
#include "optimize/filter_strategies.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#include "optimize/estimate.h"
#include "optimize/row_filters.h"

namespace {

// The brute force deflates each candidate row after at most this many rows before it, and at most
// this many bytes of them, at libdeflate's fastest level.
constexpr unsigned kBruteRows = 4;
constexpr std::size_t kBruteContext = 16 << 10;
constexpr int kBruteLevel = 1;

// log2(x) for x ≥ 1 in fixed point with 16 fractional bits, by repeated squaring.
std::uint64_t Log2Fixed(std::uint32_t x) {
  const unsigned whole = 31 - static_cast<unsigned>(std::countl_zero(x));
  std::uint64_t result = std::uint64_t{whole} << 16;
  std::uint64_t m = std::uint64_t{x} << (31 - whole);  // the mantissa in [1, 2), 31 bits after it
  for (unsigned bit = 15; bit < 16; --bit) {
    m = (m * m) >> 31;
    if (m >= (std::uint64_t{1} << 32)) {
      m >>= 1;
      result |= std::uint64_t{1} << bit;
    }
  }
  return result;
}

// c·log2(c) for the counts a row of a few thousand bytes has, made once.
constexpr std::uint32_t kTabulated = 1 << 13;
const std::vector<std::uint64_t>& CountLog2Table() {
  static const std::vector<std::uint64_t> table = [] {
    std::vector<std::uint64_t> t(kTabulated, 0);
    for (std::uint32_t c = 1; c < kTabulated; ++c) t[c] = c * Log2Fixed(c);
    return t;
  }();
  return table;
}

std::uint64_t SignedMagnitudes(const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < size; ++i) sum += bytes[i] < 128 ? bytes[i] : 256 - bytes[i];
  return sum;
}

// The scorer of one heuristic, lower is better.
class RowScorer {
 public:
  explicit RowScorer(FilterStrategy strategy) : strategy_(strategy) {
    if (strategy == FilterStrategy::Bigrams) seen_.resize(1 << 16);
    if (strategy == FilterStrategy::BruteForce) brute_.emplace(kBruteLevel);
  }

  // `row` is the candidate with its filter byte first; `before` the filtered rows before it.
  std::uint64_t Score(const std::uint8_t* row, std::size_t size,
                      std::span<const std::uint8_t> before) {
    const std::uint8_t* bytes = row + 1;
    const std::size_t n = size - 1;
    switch (strategy_) {
      case FilterStrategy::MinSum:
        return SignedMagnitudes(bytes, n);
      case FilterStrategy::Entropy: {
        std::array<std::uint32_t, 256> counts{};
        for (std::size_t i = 0; i < n; ++i) ++counts[bytes[i]];
        // Least entropy: the largest Σ c·log2(c); the sum stays below 2^60 for any row.
        return (std::uint64_t{1} << 62) - SumCountLog2(counts);
      }
      case FilterStrategy::Bigrams: {
        std::fill(seen_.begin(), seen_.end(), false);
        std::uint64_t distinct = 0;
        for (std::size_t i = 1; i < n; ++i) {
          const unsigned pair = unsigned{bytes[i - 1]} << 8 | bytes[i];
          if (!seen_[pair]) {
            seen_[pair] = true;
            ++distinct;
          }
        }
        return distinct;
      }
      default: {  // BruteForce
        context_.assign(before.begin(), before.end());
        context_.insert(context_.end(), row, row + size);
        return brute_->Size(context_);
      }
    }
  }

 private:
  FilterStrategy strategy_;
  std::vector<bool> seen_;
  std::vector<std::uint8_t> context_;
  std::optional<DeflateEstimator> brute_;
};

}  // namespace

const char* StrategyName(FilterStrategy strategy) {
  switch (strategy) {
    case FilterStrategy::None:
      return "none";
    case FilterStrategy::Sub:
      return "sub";
    case FilterStrategy::Up:
      return "up";
    case FilterStrategy::Average:
      return "average";
    case FilterStrategy::Paeth:
      return "paeth";
    case FilterStrategy::MinSum:
      return "min-sum";
    case FilterStrategy::Entropy:
      return "entropy";
    case FilterStrategy::Bigrams:
      return "bigrams";
    case FilterStrategy::BruteForce:
      return "brute-force";
    case FilterStrategy::OwnFilters:
      return "own";
  }
  return "";
}

std::uint64_t SumCountLog2(std::span<const std::uint32_t> counts) {
  const std::vector<std::uint64_t>& table = CountLog2Table();
  std::uint64_t sum = 0;
  for (const std::uint32_t c : counts) {
    if (c == 0) continue;
    sum += c < kTabulated ? table[c] : c * Log2Fixed(c);
  }
  return sum;
}

std::uint64_t FilterImageMemory(std::uint64_t rowBytes) {
  // Five candidate rows, a zero row, the brute force's context and its compressor and output.
  return 7 * (rowBytes + 1) + kBruteContext + 2 * (rowBytes + 1) + kEstimatorMemory;
}

std::vector<std::uint8_t> FilterImage(const RowSet& rows, FilterStrategy strategy,
                                      std::span<const std::uint8_t> ownTypes) {
  const std::size_t rowBytes = static_cast<std::size_t>(rows.rowBytes);
  const unsigned bpp = std::max(1u, rows.bitsPerPixel / 8);
  std::vector<std::uint8_t> out(std::size_t{rows.height} * (rowBytes + 1));
  const std::vector<std::uint8_t> zeros(rowBytes, 0);
  const bool heuristic =
      strategy == FilterStrategy::MinSum || strategy == FilterStrategy::Entropy ||
      strategy == FilterStrategy::Bigrams || strategy == FilterStrategy::BruteForce;
  std::vector<std::uint8_t> candidates;
  std::optional<RowScorer> scorer;
  if (heuristic) {
    candidates.resize(kFilterTypes * (rowBytes + 1));
    scorer.emplace(strategy);
  }
  for (std::uint32_t y = 0; y < rows.height; ++y) {
    const std::uint8_t* row = rows.rows.data() + std::size_t{y} * rowBytes;
    const std::uint8_t* prior = y == 0 ? zeros.data() : row - rowBytes;
    std::uint8_t* target = out.data() + std::size_t{y} * (rowBytes + 1);
    unsigned type = 0;
    if (heuristic) {
      // The brute force sees up to kBruteRows rows before this one, at most kBruteContext bytes.
      const std::size_t contextRows = std::min<std::size_t>(y, kBruteRows);
      const std::size_t contextBytes = std::min(contextRows * (rowBytes + 1), kBruteContext);
      const std::span<const std::uint8_t> before(target - contextBytes, contextBytes);
      std::uint64_t best = 0;
      for (unsigned t = 0; t < kFilterTypes; ++t) {
        std::uint8_t* candidate = candidates.data() + t * (rowBytes + 1);
        candidate[0] = static_cast<std::uint8_t>(t);
        FilterRow(t, row, prior, rowBytes, bpp, candidate + 1);
        const std::uint64_t score = scorer->Score(candidate, rowBytes + 1, before);
        if (t == 0 || score < best) {
          best = score;
          type = t;
        }
      }
      std::memcpy(target, candidates.data() + type * (rowBytes + 1), rowBytes + 1);
      continue;
    }
    if (strategy == FilterStrategy::OwnFilters) {
      type = y < ownTypes.size() && ownTypes[y] < kFilterTypes ? ownTypes[y] : 0;
    } else {
      type = static_cast<unsigned>(strategy);  // None to Paeth are types 0 to 4
    }
    target[0] = static_cast<std::uint8_t>(type);
    FilterRow(type, row, prior, rowBytes, bpp, target + 1);
  }
  return out;
}
