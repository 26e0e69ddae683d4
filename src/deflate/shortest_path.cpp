// The shortest-path search of one block, the one place where nearly all of the time goes.
//
// Compiled with -fno-trapping-math and -ffp-contract=off (deflate/CMakeLists.txt), for this file
// and its wider loops' alone: the relaxation below runs several lengths at once only when the
// compiler may assume that comparing floating-point numbers raises no trap (nothing here enables
// traps), and no a*b+c may become one rounding. The values are IEEE's either way: no fast-math, no
// contraction, so every cost is the library's, operation for operation: ((length extra bits +
// distance extra bits) + length-symbol bits) + distance-symbol bits in double, added to the float
// cost of the position and stored as float; the same minimum-cost skip, the same strict comparisons
// (the first of equal paths wins), the same long-repetition shortcut at the same positions. The
// forward search, its relaxation inlined, is compiled for plain x86-64 here and for wider vector
// units in files of their own (vector_loops.h); the widest one the processor has is chosen at
// start-up, so the one program runs everywhere.
#include "deflate/shortest_path.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "deflate/vector_loops.h"

namespace {

constexpr std::size_t kMaxMatch = ZOPFLI_MAX_MATCH;
constexpr std::size_t kMinMatch = ZOPFLI_MIN_MATCH;
constexpr double kLargeFloat = ZOPFLI_LARGE_FLOAT;

// The plain loop: eight lengths at a time are ruled out by the lower bound (CostTable::LowerRow,
// with the float sum rounded to nearest); eight where some length may win are relaxed in the
// library's double arithmetic.
void Relax(float* target, std::uint16_t* length, const CostTable& table, const Segment* segment,
           const Segment* last, double here, double cheapest) {
  const float hereLow = static_cast<float>(here);  // a position's cost, a float
  std::size_t k = kMinMatch;
  for (; segment != last; ++segment) {
    const double* row = table.Row(segment->distanceSymbol);
    const float* lower = table.LowerRow(segment->distanceSymbol);
    segment = LastOfTheSameRow(segment, last);
    const std::size_t end = segment->end;
    for (; k + 8 <= end + 1; k += 8) {
      bool may = false;
      for (std::size_t i = 0; i < 8; ++i) may |= lower[k + i] + hereLow <= target[k + i];
      if (may) RelaxLengths(target, length, row, here, cheapest, k, k + 7);
    }
    if (k <= end) RelaxLengths(target, length, row, here, cheapest, k, end);
    k = end + 1;
  }
}

}  // namespace

[[gnu::flatten]] void BestLengthsBaseline(const ForwardSearch& search, const CostTable& table) {
  ForEachPosition(search, table, Relax);
}

void CostTable::Build(const PelagorSymbolStats& stats) {
  Build(PelagorLiteralLengthBits(&stats), PelagorDistanceBits(&stats));
}

void CostTable::BuildFixed() {
  // GetCostFixed counts the fixed tree's code lengths in integers; those sums of small integers
  // are exact in any order, so the same costs from the lengths as doubles.
  struct Fixed {
    double ll[ZOPFLI_NUM_LL];
    double d[ZOPFLI_NUM_D];
  };
  static const Fixed fixed = [] {
    unsigned ll[ZOPFLI_NUM_LL];
    unsigned d[ZOPFLI_NUM_D];
    PelagorFixedTree(ll, d);
    Fixed f{};
    std::copy(std::begin(ll), std::end(ll), f.ll);
    std::copy(std::begin(d), std::end(d), f.d);
    return f;
  }();
  Build(fixed.ll, fixed.d);
}

void CostTable::Build(const double* ll, const double* d) {
  literal_ = ll;
  for (int dsym = 0; dsym < kDistanceSymbols; ++dsym) {
    const int dbits = ZopfliGetDistSymbolExtraBits(dsym);
    double* row = &match_[dsym][0];
    for (std::size_t k = kMinMatch; k <= kMaxMatch; ++k) {
      const int lk = static_cast<int>(k);
      row[k] = ZopfliGetLengthExtraBits(lk) + dbits + ll[ZopfliGetLengthSymbol(lk)] + d[dsym];
      // Rounded to the nearer float, then one step down where that was up.
      float lower = static_cast<float>(row[k]);
      if (static_cast<double>(lower) > row[k]) lower = std::nextafter(lower, -HUGE_VALF);
      lower_[dsym][k] = lower;
    }
  }
  // GetCostModelMinCost: the cheapest length at distance 1, the cheapest distance symbol at
  // length 3 (first of equals), and the cost of the two together.
  double best = kLargeFloat;
  std::size_t bestLength = 0;
  for (std::size_t k = kMinMatch; k <= kMaxMatch; ++k) {
    if (match_[0][k] < best) {
      best = match_[0][k];
      bestLength = k;
    }
  }
  best = kLargeFloat;
  int bestSymbol = 0;
  for (int dsym = 0; dsym < kDistanceSymbols; ++dsym) {
    if (match_[dsym][kMinMatch] < best) {
      best = match_[dsym][kMinMatch];
      bestSymbol = dsym;
    }
  }
  minimum_ = match_[bestSymbol][bestLength];
}

void ShortestPath::Aim(const unsigned char* in, std::size_t instart, std::size_t inend,
                       MatchesView matches) {
  in_ = in;
  instart_ = instart;
  size_ = inend - instart;
  matches_ = matches;
  // Every run writes each entry before it reads it.
  costs_.resize(size_ + 1);
  lengths_.resize(size_ + 1);
}

void ShortestPath::Run(const CostTable& table, ReusableLZ77Store& out) {
  if (size_ == 0) return;
  BestLengthsFor(CurrentVectorCode())(
      ForwardSearch{costs_.data(), lengths_.data(), in_ + instart_, size_, &matches_}, table);
  Follow(out);
}

// Walks the lengths back from the end and stores the path's symbols from the start.
void ShortestPath::Follow(ReusableLZ77Store& out) {
  path_.clear();
  for (std::size_t index = size_; index != 0; index -= lengths_[index]) {
    path_.push_back(lengths_[index]);
  }
  std::size_t j = 0;
  for (auto step = path_.rbegin(); step != path_.rend(); ++step) {
    const std::size_t length = *step;
    const std::size_t pos = instart_ + j;
    if (length >= kMinMatch) {
      out.Append(static_cast<unsigned short>(length), matches_.DistanceFor(j, length), pos);
      j += length;
    } else {
      out.Append(in_[pos], 0, pos);
      ++j;
    }
  }
}
