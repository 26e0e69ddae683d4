// One run of the library's shortest-path search over a block (GetBestLengths, TraceBackwards,
// FollowPath in squeeze.c) with the costs of one set of statistics, in the library's arithmetic.
// shortest_path.cpp is compiled with flags of its own (deflate/CMakeLists.txt), said there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "deflate/match_search.h"
#include "deflate/reusable_store.h"
#include "deflate/zopfli/internals.h"

// The bit cost of every length with every distance symbol, and of every literal, under one set
// of statistics: GetCostStat's values, in its order of operations.
class CostTable {
 public:
  static constexpr int kDistanceSymbols = 30;

  void Build(const PelagorSymbolStats& stats);
  // The fixed tree's costs (GetCostFixed): its code lengths, as the statistics give theirs.
  void BuildFixed();

  double Literal(unsigned char byte) const { return literal_[byte]; }
  const double* Row(int distanceSymbol) const { return match_[distanceSymbol]; }
  // The same costs as floats no greater than they are (rounded down): a bound that tells, in
  // single precision, which lengths can't win. Proof, for a length k reached from a position of
  // cost `here` (a float, as every position's cost is) with `target` the float cost k's target
  // has: a rounding of the float sum LowerRow[k] + here, to nearest or down, is monotone and
  // leaves a float as it is. So where it is above target (or, rounded down, not below it), the
  // exact sum is not below target; the exact Row[k] + here is at least that sum, and its double
  // rounding, the library's cost, is then not below target either: k can't win (a win needs a cost
  // strictly below the target's), and is passed over without the double arithmetic. Every length
  // the bound can't rule out is compared as the library compares it.
  const float* LowerRow(int distanceSymbol) const { return lower_[distanceSymbol]; }
  // GetCostModelMinCost: no match costs less.
  double Minimum() const { return minimum_; }

 private:
  // The costs from a code length (or a statistic's bits) of each symbol; `ll` must outlive the
  // table.
  void Build(const double* ll, const double* d);

  const double* literal_ = nullptr;
  double match_[kDistanceSymbols][ZOPFLI_MAX_MATCH + 1] = {};
  float lower_[kDistanceSymbols][ZOPFLI_MAX_MATCH + 1] = {};
  double minimum_ = 0;
};

// What the forward search over a block (GetBestLengths) reads and writes: the costs and lengths of
// positions 0 to `size` (each written before it is read), the block's bytes and its matches.
struct ForwardSearch {
  float* costs;
  std::uint16_t* lengths;
  const unsigned char* block;
  std::size_t size;
  const MatchesView* matches;
};

// The last of the segments from `segment` on (before `last`) with its distance symbol: lengths
// in a row that cost the same row of the table, relaxed as one segment (their distances, which
// the path's lengths are followed by, stay apart).
inline const Segment* LastOfTheSameRow(const Segment* segment, const Segment* last) {
  while (segment + 1 != last && segment[1].distanceSymbol == segment->distanceSymbol) ++segment;
  return segment;
}

// The forward search with relax(target, length, table, segment, last, here, cheapest) as each
// position's relaxation of its lengths (vector_loops.h). Instantiated only in the shortest path's
// files, whose flags its arithmetic needs, each by the function of one vector code, which flattens
// it so that its own relaxation runs inlined.
template <typename Relax>
void ForEachPosition(const ForwardSearch& search, const CostTable& table, const Relax& relax) {
  constexpr std::size_t kMaxMatch = ZOPFLI_MAX_MATCH;
  float* costs = search.costs;
  std::uint16_t* lengths = search.lengths;
  const std::size_t size = search.size;
  // Positions before the view's split read its head's arrays, from then on its tail's.
  MatchesView::Part part = search.matches->Head();
  std::size_t partStart = 0;
  std::size_t nextPart = search.matches->Split();
  std::fill(costs + 1, costs + size + 1, static_cast<float>(ZOPFLI_LARGE_FLOAT));
  costs[0] = 0;
  lengths[0] = 0;
  const double minimum = table.Minimum();
  const double repetition = table.Row(0)[kMaxMatch];  // the cost of length 258 at distance 1
  // The run of one byte [runStart, runEnd) that holds j, measured as j enters it.
  std::size_t runStart = 0;
  std::size_t runEnd = 0;
  for (std::size_t j = 0; j < size; ++j) {
    if (j >= runEnd) {
      runStart = j;
      runEnd = j + 1;
      while (runEnd < size && search.block[runEnd] == search.block[j]) ++runEnd;
    }
    // The library's long-repetition shortcut applies at j deep inside a run of one byte (more
    // than 2 x 258 bytes equal to the byte at j follow it, and more than 258 follow the byte 258
    // before it: the library counts them in its `same`), not near the block's start: each of the
    // positions j + 258 to j + 515 is reached from the one 258 before it by one match of 258 at
    // distance 1, whatever it cost before; the search goes on at j + 258.
    if (j > kMaxMatch + 1 && j - runStart >= kMaxMatch && runEnd - j > kMaxMatch * 2 + 1) {
      for (std::size_t from = j; from < j + kMaxMatch; ++from) {
        costs[from + kMaxMatch] = static_cast<float>(costs[from] + repetition);
        lengths[from + kMaxMatch] = kMaxMatch;
      }
      j += kMaxMatch;
    }
    if (j >= nextPart) {
      part = search.matches->Tail();
      partStart = nextPart;
      nextPart = size;
    }
    const double here = costs[j];
    const double literal = table.Literal(search.block[j]) + here;
    if (literal < costs[j + 1]) {
      costs[j + 1] = static_cast<float>(literal);
      lengths[j + 1] = 1;
    }
    const std::uint32_t* first = part.first + (j - partStart);
    if (first[0] == first[1]) continue;      // no match
    const double cheapest = minimum + here;  // no match from here costs less
    relax(costs + j, lengths + j, table, part.segments + first[0], part.segments + first[1], here,
          cheapest);
  }
}

// The search over the block [instart, inend) of `in`, whose matches are `matches` (whose arrays
// it reads, and which must outlive its runs); holds its own arrays from run to run, and from block
// to block. Throws std::bad_alloc.
class ShortestPath {
 public:
  ShortestPath() = default;
  ShortestPath(const unsigned char* in, std::size_t instart, std::size_t inend,
               MatchesView matches) {
    Aim(in, instart, inend, matches);
  }
  // The search over another block, with the arrays it has.
  void Aim(const unsigned char* in, std::size_t instart, std::size_t inend, MatchesView matches);

  // Appends to `out` the symbols of the cheapest path under `table`, as the library chooses it.
  void Run(const CostTable& table, ReusableLZ77Store& out);

 private:
  void Follow(ReusableLZ77Store& out);

  const unsigned char* in_ = nullptr;
  std::size_t instart_ = 0;
  std::size_t size_ = 0;
  MatchesView matches_{MatchesView::Part{}, 0, MatchesView::Part{}};
  std::vector<float> costs_;
  std::vector<std::uint16_t> lengths_;
  std::vector<std::uint16_t> path_;
};
