// The library's block splitter, step for step, with each step's cost probes side by side.
//
// The splitter takes the largest block not yet given up on and looks for the split point that
// makes its two halves cheapest: where there are fewer than 1024 points to try, every one is,
// over a larger one nine points evenly apart, then nine within the best one's neighbours, and so
// on while the best gets no worse. Each probe prices both halves as the library's
// ZopfliCalculateBlockSizeAutoType does (BlockSizeAutoType) and depends on nothing but the parse,
// so the probes of one round run side by side; the choice among them is made afterwards in the
// library's order (the first of equal costs wins), so the split points are the library's.
#include "deflate/block_split.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "deflate/block_size.h"
#include "deflate/greedy_parse.h"
#include "deflate/reusable_store.h"
#include "support/side_by_side.h"

namespace {

constexpr std::size_t kProbes = 9;            // points tried per round in a large block
constexpr std::size_t kTryEveryPoint = 1024;  // below this many points, every one is tried

// The costs of the ranges one split has priced. The library prices every range afresh, but a
// range's cost depends on nothing but its symbols: after a split at p of a block scanned point by
// point, the next round of each half prices again the ranges from its start (or to its end) that
// the round before priced. Each cost is kept, exactly as it was computed, and used again.
class RangeCosts {
 public:
  explicit RangeCosts(const ZopfliLZ77Store& lz77) : lz77_(lz77) {}

  // The cost of [lstart, lend), found or computed; `known` tells whether it was found. Safe
  // from several threads while nothing is kept.
  double Of(std::size_t lstart, std::size_t lend, bool& known) const {
    const auto found = costs_.find(Key(lstart, lend));
    known = found != costs_.end();
    return known ? found->second : BlockSizeAutoType(lz77_, lstart, lend);
  }
  double Of(std::size_t lstart, std::size_t lend) {
    bool known = false;
    const double cost = Of(lstart, lend, known);
    if (!known) Keep(lstart, lend, cost);
    return cost;
  }
  void Keep(std::size_t lstart, std::size_t lend, double cost) {
    costs_.emplace(Key(lstart, lend), cost);
  }

 private:
  static std::uint64_t Key(std::size_t lstart, std::size_t lend) {
    // A master block has fewer than 2^32 symbols.
    return (std::uint64_t{lstart} << 32) | lend;
  }

  const ZopfliLZ77Store& lz77_;
  std::unordered_map<std::uint64_t, double> costs_;
};

// costs[k] = splitCost(points(k)) for every k, in as many runs of neighbouring k as there are
// places: one task per place rather than per probe, since a task is a wake-up of another thread
// (a system call when it sleeps, a trip through the server under Wine) and the probes of a
// round all price the same block. The ranges priced are kept afterwards, on this thread.
template <typename Point>
void ProbeSideBySide(RangeCosts& ranges, std::size_t lstart, std::size_t lend, const Point& points,
                     double* costs, std::size_t count) {
  struct Priced {
    double left, right;
    bool leftKnown, rightKnown;
  };
  std::vector<Priced> priced(count);
  const std::size_t pieces = std::clamp<std::size_t>(SideBySidePlaces(), 1, count);
  ForEachSideBySide(pieces, [&](std::size_t piece) {
    for (std::size_t k = count * piece / pieces; k < count * (piece + 1) / pieces; ++k) {
      const std::size_t i = points(k);
      Priced& p = priced[k];
      p.left = ranges.Of(lstart, i, p.leftKnown);
      p.right = ranges.Of(i, lend, p.rightKnown);
      costs[k] = p.left + p.right;
    }
  });
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t i = points(k);
    if (!priced[k].leftKnown) ranges.Keep(lstart, i, priced[k].left);
    if (!priced[k].rightKnown) ranges.Keep(i, lend, priced[k].right);
  }
}

// The library's FindMinimum over the split points of [start, end) of the block [lstart, lend):
// the point found and the cost of splitting there.
std::pair<std::size_t, double> CheapestSplit(RangeCosts& ranges, std::size_t lstart,
                                             std::size_t lend, std::size_t start, std::size_t end) {
  if (end - start < kTryEveryPoint) {
    std::vector<double> costs(end - start);
    ProbeSideBySide(
        ranges, lstart, lend, [start](std::size_t k) { return start + k; }, costs.data(),
        costs.size());
    double best = ZOPFLI_LARGE_FLOAT;
    std::size_t result = start;
    for (std::size_t k = 0; k < costs.size(); ++k) {
      if (costs[k] < best) {
        best = costs[k];
        result = start + k;
      }
    }
    return {result, best};
  }
  double lastBest = ZOPFLI_LARGE_FLOAT;
  std::size_t position = start;
  while (end - start > kProbes) {
    std::size_t points[kProbes];
    double costs[kProbes];
    for (std::size_t k = 0; k < kProbes; ++k) {
      points[k] = start + (k + 1) * ((end - start) / (kProbes + 1));
    }
    ProbeSideBySide(
        ranges, lstart, lend, [&points](std::size_t k) { return points[k]; }, costs, kProbes);
    std::size_t best = 0;
    for (std::size_t k = 1; k < kProbes; ++k) {
      if (costs[k] < costs[best]) best = k;
    }
    if (costs[best] > lastBest) break;
    start = best == 0 ? start : points[best - 1];
    end = best == kProbes - 1 ? end : points[best + 1];
    position = points[best];
    lastBest = costs[best];
  }
  return {position, lastBest};
}

}  // namespace

std::vector<std::size_t> SplitLZ77(const ZopfliLZ77Store& lz77, std::size_t maxblocks) {
  std::vector<std::size_t> points;
  if (lz77.size < 10) return points;              // the library leaves tiny parses whole
  std::vector<unsigned char> done(lz77.size, 0);  // blocks (by their start) given up on
  RangeCosts ranges(lz77);
  std::size_t lstart = 0;
  std::size_t lend = lz77.size;
  while (maxblocks == 0 || points.size() + 1 < maxblocks) {
    const auto [point, splitCost] = CheapestSplit(ranges, lstart, lend, lstart + 1, lend);
    if (splitCost > ranges.Of(lstart, lend) || point == lstart + 1 || point == lend) {
      done[lstart] = 1;
    } else {
      points.insert(std::upper_bound(points.begin(), points.end(), point), point);
    }
    // The largest block still worth trying; the library counts the last one up to the last
    // symbol but one, and so does this.
    std::size_t longest = 0;
    bool found = false;
    for (std::size_t i = 0; i <= points.size(); ++i) {
      const std::size_t start = i == 0 ? 0 : points[i - 1];
      const std::size_t end = i == points.size() ? lz77.size - 1 : points[i];
      if (!done[start] && end - start > longest) {
        lstart = start;
        lend = end;
        found = true;
        longest = end - start;
      }
    }
    if (!found || lend - lstart < 10) break;
  }
  return points;
}

std::vector<std::size_t> SplitBlock(const ZopfliOptions& options, const unsigned char* in,
                                    std::size_t instart, std::size_t inend,
                                    const MatchesView& matches) {
  // The splitter works better on a greedy parse than on an optimal one, the library finds.
  ReusableLZ77Store store(in, 0);
  GreedyParseFromMatches(in, instart, inend, matches, store);
  const std::vector<std::size_t> symbols = SplitLZ77(store.get(), options.blocksplittingmax);
  // Symbol indexes made input positions.
  std::vector<std::size_t> positions;
  positions.reserve(symbols.size());
  std::size_t position = instart;
  for (std::size_t i = 0; i < store.get().size && positions.size() < symbols.size(); ++i) {
    if (symbols[positions.size()] == i) positions.push_back(position);
    position += store.get().dists[i] == 0 ? 1 : store.get().litlens[i];
  }
  return positions;
}
