// One run of the library's shortest-path search over a block (GetBestLengths, TraceBackwards,
// FollowPath in squeeze.c) with the costs of one set of statistics, in the library's arithmetic.
// shortest_path.cpp is compiled with flags of its own (deflate/CMakeLists.txt), said there.
#pragma once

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

// The search over the block [instart, inend) of `in`, whose matches are `matches`; holds its
// arrays from run to run, and from block to block. Throws std::bad_alloc.
class ShortestPath {
 public:
  ShortestPath() = default;
  ShortestPath(const unsigned char* in, std::size_t instart, std::size_t inend,
               const BlockMatches& matches) {
    Aim(in, instart, inend, matches);
  }
  // The search over another block, with the arrays it has.
  void Aim(const unsigned char* in, std::size_t instart, std::size_t inend,
           const BlockMatches& matches);

  // Appends to `out` the symbols of the cheapest path under `table`, as the library chooses it.
  void Run(const CostTable& table, ReusableLZ77Store& out);

 private:
  void BestLengths(const CostTable& table);
  void Follow(ReusableLZ77Store& out);
  bool InLongRepetition(std::size_t j) const;

  const unsigned char* in_ = nullptr;
  std::size_t instart_ = 0;
  std::size_t size_ = 0;
  const BlockMatches* matches_ = nullptr;
  std::vector<float> costs_;
  std::vector<std::uint16_t> lengths_;
  std::vector<std::uint16_t> path_;
};
