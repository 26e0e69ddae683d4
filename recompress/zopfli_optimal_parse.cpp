// Zopfli's optimal parse of one block, the project's own loop over the library's parts.
//
// The library runs a shortest-path search over the block's positions 15 times, each time with
// the costs of the symbols the previous run chose. Each run re-hashes the block, takes every
// position's matches from its longest-match cache (expanding them into one distance per length)
// and calls the cost function per length. None of that depends on the costs: the hash at a
// position, and so the longest match and the nearest distance for every shorter length (what the
// library calls sublen), are functions of the position alone, and the library's cache holds them
// exactly whenever it serves them (it searches again where its 8 segments can't hold them). So
// they are found once per block (zopfli_match_search.h) and kept as segments (lengths up to `end`
// share one distance), as many as a position needs; each run then walks them with a table of the
// costs of every length and distance symbol built once per run. Following the chosen path, the
// library searches again with the path's length as the limit, which finds the nearest distance for
// that length: the segment's. The first statistics come from the library's greedy parse, as there.
//
// The arithmetic is the library's, operation for operation: a cost is ((length extra bits +
// distance extra bits) + length-symbol bits) + distance-symbol bits in double, added to the
// float cost of the position and stored as float; the same minimum-cost skip, the same strict
// comparisons (the first of equal paths wins), the same long-repetition shortcut at the same
// positions. The iteration loop (statistics, blending, randomising) calls the library's own
// functions (zopfli_symbol_stats.c).
#include "recompress/zopfli_optimal_parse.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "recompress/zopfli_internals.h"
#include "recompress/zopfli_match_search.h"

namespace {

constexpr std::size_t kMaxMatch = ZOPFLI_MAX_MATCH;
constexpr std::size_t kMinMatch = ZOPFLI_MIN_MATCH;
constexpr int kDistanceSymbols = 30;
constexpr double kLargeFloat = ZOPFLI_LARGE_FLOAT;

// The bit cost of every length with every distance symbol, and of every literal, under one set
// of statistics: GetCostStat's values, in its order of operations.
class CostTable {
 public:
  void Build(const PelagorSymbolStats& stats) {
    const double* ll = PelagorLiteralLengthBits(&stats);
    const double* d = PelagorDistanceBits(&stats);
    literal_ = ll;
    for (int dsym = 0; dsym < kDistanceSymbols; ++dsym) {
      const int dbits = ZopfliGetDistSymbolExtraBits(dsym);
      double* row = &match_[dsym][0];
      for (std::size_t k = kMinMatch; k <= kMaxMatch; ++k) {
        const int lk = static_cast<int>(k);
        row[k] = ZopfliGetLengthExtraBits(lk) + dbits + ll[ZopfliGetLengthSymbol(lk)] + d[dsym];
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

  double Literal(unsigned char byte) const { return literal_[byte]; }
  const double* Row(int distanceSymbol) const { return match_[distanceSymbol]; }
  double Minimum() const { return minimum_; }

 private:
  const double* literal_ = nullptr;
  double match_[kDistanceSymbols][kMaxMatch + 1] = {};
  double minimum_ = 0;
};

struct StatsDeleter {
  void operator()(PelagorSymbolStats* stats) const { PelagorFreeSymbolStats(stats); }
};
using SymbolStats = std::unique_ptr<PelagorSymbolStats, StatsDeleter>;
struct RandomDeleter {
  void operator()(PelagorRandom* random) const { PelagorFreeRandom(random); }
};

// Lengths k to end from a position reached at cost `here`, each with the cost in `row`: a length
// whose target costs more than `cheapest` and more than the new cost gets the new cost. Without a
// branch per length, so that the compiler can do several at once; a length that doesn't win
// stores what was there.
void Relax(float* __restrict target, std::uint16_t* __restrict length, const double* __restrict row,
           double here, double cheapest, std::size_t k, std::size_t end) {
  for (; k <= end; ++k) {
    const float old = target[k];
    const double cost = row[k] + here;
    const bool wins = (old > cheapest) & (cost < old);
    target[k] = wins ? static_cast<float>(cost) : old;
    length[k] = wins ? static_cast<std::uint16_t>(k) : length[k];
  }
}

// One run of the shortest-path search (GetBestLengths, TraceBackwards, FollowPath) with the costs
// of `table`, its symbols appended to `out`.
class ShortestPath {
 public:
  ShortestPath(const unsigned char* in, std::size_t instart, std::size_t inend,
               const BlockMatches& matches)
      : in_(in),
        instart_(instart),
        size_(inend - instart),
        matches_(matches),
        costs_(size_ + 1),
        lengths_(size_ + 1) {}

  void Run(const CostTable& table, ZopfliLZ77Store& out) {
    if (size_ == 0) return;
    BestLengths(table);
    Follow(out);
  }

 private:
  void BestLengths(const CostTable& table) {
    float* costs = costs_.data();
    std::uint16_t* lengths = lengths_.data();
    std::fill(costs + 1, costs + size_ + 1, static_cast<float>(kLargeFloat));
    costs[0] = 0;
    lengths[0] = 0;
    const double minimum = table.Minimum();
    const double repetition = table.Row(0)[kMaxMatch];  // the cost of length 258 at distance 1
    const unsigned char* block = in_ + instart_;
    for (std::size_t j = 0; j < size_; ++j) {
      if (matches_.shortcut[j]) {
        // In a long run of one byte: reach each of the next 258 positions by one match of 258.
        for (std::size_t k = 0; k < kMaxMatch; ++k, ++j) {
          costs[j + kMaxMatch] = static_cast<float>(costs[j] + repetition);
          lengths[j + kMaxMatch] = kMaxMatch;
        }
      }
      const double here = costs[j];
      const double literal = table.Literal(block[j]) + here;
      if (literal < costs[j + 1]) {
        costs[j + 1] = static_cast<float>(literal);
        lengths[j + 1] = 1;
      }
      const double cheapest = minimum + here;  // no match from here costs less
      std::size_t k = kMinMatch;
      const Segment* segment = matches_.segments.data() + matches_.first[j];
      const Segment* last = matches_.segments.data() + matches_.first[j + 1];
      for (; segment != last; ++segment) {
        const double* row = table.Row(segment->distanceSymbol);
        Relax(costs + j, lengths + j, row, here, cheapest, k, segment->end);
        k = segment->end + 1;
      }
    }
  }

  // Walks the lengths back from the end and stores the path's symbols from the start.
  void Follow(ZopfliLZ77Store& out) {
    path_.clear();
    for (std::size_t index = size_; index != 0; index -= lengths_[index]) {
      path_.push_back(lengths_[index]);
    }
    std::size_t j = 0;
    for (auto step = path_.rbegin(); step != path_.rend(); ++step) {
      const std::size_t length = *step;
      const std::size_t pos = instart_ + j;
      if (length >= kMinMatch) {
        ZopfliStoreLitLenDist(static_cast<unsigned short>(length), matches_.DistanceFor(j, length),
                              pos, &out);
        j += length;
      } else {
        ZopfliStoreLitLenDist(in_[pos], 0, pos, &out);
        ++j;
      }
    }
  }

  const unsigned char* in_;
  std::size_t instart_;
  std::size_t size_;
  const BlockMatches& matches_;
  std::vector<float> costs_;
  std::vector<std::uint16_t> lengths_;
  std::vector<std::uint16_t> path_;
};

}  // namespace

bool OptimalParse(const ZopfliOptions& options, const unsigned char* in, std::size_t instart,
                  std::size_t inend, ZopfliLZ77Store& store) {
  try {
    auto matches = std::make_unique<BlockMatches>();
    FindMatches(in, instart, inend, *matches);
    auto table = std::make_unique<CostTable>();
    ShortestPath path(in, instart, inend, *matches);

    SymbolStats stats(PelagorNewSymbolStats());
    SymbolStats best(PelagorNewSymbolStats());
    SymbolStats last(PelagorNewSymbolStats());
    std::unique_ptr<PelagorRandom, RandomDeleter> random(PelagorNewRandom());
    if (!stats || !best || !last || !random) return false;

    // The first statistics come from the library's greedy parse of the block.
    LZ77Store current(in);
    GreedyParse(options, in, instart, inend, current.get());
    PelagorCountSymbols(&current.get(), stats.get());

    double bestCost = kLargeFloat;
    double lastCost = 0;
    int lastRandomStep = -1;
    for (int i = 0; i < options.numiterations; ++i) {
      current.Clear();
      table->Build(*stats);
      path.Run(*table, current.get());
      const double cost = ZopfliCalculateBlockSize(&current.get(), 0, current.get().size, 2);
      if (cost < bestCost) {
        ZopfliCopyLZ77Store(&current.get(), &store);
        PelagorCopySymbolStats(stats.get(), best.get());
        bestCost = cost;
      }
      PelagorCopySymbolStats(stats.get(), last.get());
      PelagorCountSymbols(&current.get(), stats.get());
      // Once randomising has begun, each run's statistics are blended with the previous run's.
      if (lastRandomStep != -1) PelagorBlendWithLast(stats.get(), last.get());
      if (i > 5 && cost == lastCost) {
        PelagorCopySymbolStats(best.get(), stats.get());
        PelagorRandomizeSymbolStats(random.get(), stats.get());
        lastRandomStep = i;
      }
      lastCost = cost;
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
