// Zopfli's optimal parse of one block, the project's own loop over the library's parts.
//
// The library runs a shortest-path search over the block's positions 15 times, each time with
// the costs of the symbols the previous run chose. Each run re-hashes the block, takes every
// position's matches from its longest-match cache (expanding them into one distance per length)
// and calls the cost function per length. None of that depends on the costs: the hash at a
// position, and so the longest match and the nearest distance for every shorter length (what the
// library calls sublen), are functions of the position alone, and the library's cache holds them
// exactly whenever it serves them (it searches again where its 8 segments can't hold them). So
// they are found here once per block and kept as segments (lengths up to `end` share one
// distance), as many as a position needs; each run then walks them with a table of the costs of
// every length and distance symbol built once per run. Following the chosen path, the library
// searches again with the path's length as the limit, which finds the nearest distance for that
// length: the segment's. The first statistics come from the library's greedy parse, as there.
//
// The arithmetic is the library's, operation for operation: a cost is ((length extra bits +
// distance extra bits) + length-symbol bits) + distance-symbol bits in double, added to the
// float cost of the position and stored as float; the same minimum-cost skip, the same strict
// comparisons (the first of equal paths wins), the same long-repetition shortcut at the same
// positions. The iteration loop (statistics, blending, randomising) calls the library's own
// functions (zopfli_symbol_stats.c).
#include "recompress/zopfli_optimal_parse.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "recompress/side_by_side.h"
#include "recompress/zopfli_internals.h"

namespace {

constexpr std::size_t kMaxMatch = ZOPFLI_MAX_MATCH;
constexpr std::size_t kMinMatch = ZOPFLI_MIN_MATCH;
constexpr int kDistanceSymbols = 30;
constexpr double kLargeFloat = ZOPFLI_LARGE_FLOAT;

// Lengths up to `end` (from the previous segment's end + 1) are nearest at one distance.
struct Segment {
  std::uint16_t end;
  std::uint16_t distanceSymbol;
};

// The matches of every position of a block, found once with the library's hash and search.
struct BlockMatches {
  std::vector<std::uint32_t> first;      // position's segments: [first[j], first[j + 1])
  std::vector<Segment> segments;         // walked by every run
  std::vector<std::uint16_t> distances;  // one per segment, read when a path is followed
  std::vector<std::uint8_t> shortcut;    // the long-repetition shortcut is taken at j

  std::size_t LongestMatch(std::size_t j) const {
    return first[j] == first[j + 1] ? 0 : segments[first[j + 1] - 1].end;
  }
  // The distance the library's search gives for `length` at j (the nearest one).
  unsigned short DistanceFor(std::size_t j, std::size_t length) const {
    for (std::uint32_t s = first[j]; s < first[j + 1]; ++s) {
      if (segments[s].end >= length) return distances[s];
    }
    return 0;
  }
};

struct HashDeleter {
  void operator()(ZopfliHash* h) const {
    ZopfliCleanHash(h);
    delete h;
  }
};
using Hash = std::unique_ptr<ZopfliHash, HashDeleter>;

Hash NewHash() {
  Hash hash(new ZopfliHash);
  ZopfliAllocHash(ZOPFLI_WINDOW_SIZE, hash.get());
  return hash;
}

// The hash as the library's runs prepare it, warmed up from `windowstart`, with the positions
// before `from` hashed.
void WarmUp(const unsigned char* in, std::size_t windowstart, std::size_t from, std::size_t inend,
            ZopfliHash& h) {
  ZopfliResetHash(ZOPFLI_WINDOW_SIZE, &h);
  ZopfliWarmupHash(in, windowstart, inend, &h);
  for (std::size_t i = windowstart; i < from; ++i) ZopfliUpdateHash(in, i, inend, &h);
}

// Matches of the block's positions [from, to), found with a hash of their own. A search looks at
// most one window back, and what the hash holds of a position depends on the positions after it
// only (the run of one byte from it) and on nothing before the window, so a hash that has seen
// the window before `from` gives the very matches the block's one pass gives there. first[j + 1]
// gets the count of `segments` up to j; `shortcut` is filled in for [from, to).
void FindMatchesIn(const ZopfliOptions& options, const unsigned char* in, std::size_t instart,
                   std::size_t inend, std::size_t from, std::size_t to, BlockMatches& matches,
                   std::vector<Segment>& segments, std::vector<std::uint16_t>& distances) {
  const std::size_t blockWindow = instart > ZOPFLI_WINDOW_SIZE ? instart - ZOPFLI_WINDOW_SIZE : 0;
  const std::size_t window = from > ZOPFLI_WINDOW_SIZE ? from - ZOPFLI_WINDOW_SIZE : 0;
  const Hash hash = NewHash();
  ZopfliHash& h = *hash;
  WarmUp(in, std::max(blockWindow, window), from, inend, h);
  segments.reserve(to - from);
  distances.reserve(to - from);
  ZopfliBlockState state;
  ZopfliInitBlockState(&options, instart, inend, 0, &state);  // no cache: every search is full
  std::array<unsigned short, kMaxMatch + 1> sublen{};
  for (std::size_t i = from; i < to; ++i) {
    const std::size_t j = i - instart;
    ZopfliUpdateHash(in, i, inend, &h);
    matches.shortcut[j] = h.same[i & ZOPFLI_WINDOW_MASK] > kMaxMatch * 2 &&
                          i > instart + kMaxMatch + 1 && i + kMaxMatch * 2 + 1 < inend &&
                          h.same[(i - kMaxMatch) & ZOPFLI_WINDOW_MASK] > kMaxMatch;
    unsigned short distance = 0;
    unsigned short length = 0;
    ZopfliFindLongestMatch(&state, &h, in, i, inend, kMaxMatch, sublen.data(), &distance, &length);
    if (length >= kMinMatch) {
      for (std::size_t k = kMinMatch; k <= length; ++k) {
        if (k == length || sublen[k] != sublen[k + 1]) {
          segments.push_back({static_cast<std::uint16_t>(k),
                              static_cast<std::uint16_t>(ZopfliGetDistSymbol(sublen[k]))});
          distances.push_back(sublen[k]);
        }
      }
    }
    matches.first[j + 1] = static_cast<std::uint32_t>(segments.size());
  }
  ZopfliCleanBlockState(&state);
}

// One pass over the block with the library's hash and longest-match search, keeping every
// position's matches, and where the library's runs take the long-repetition shortcut. Large
// blocks are searched in pieces side by side.
void FindMatches(const ZopfliOptions& options, const unsigned char* in, std::size_t instart,
                 std::size_t inend, BlockMatches& matches) {
  constexpr std::size_t kSmallestPiece = 1 << 16;  // twice the window its hash warms up on
  const std::size_t size = inend - instart;
  matches.first.assign(size + 1, 0);
  matches.shortcut.assign(size, 0);
  matches.segments.clear();
  matches.distances.clear();
  if (size == 0) return;
  const std::size_t pieces =
      std::max<std::size_t>(1, std::min<std::size_t>(WorkerCount(), size / kSmallestPiece));
  std::vector<std::vector<Segment>> segments(pieces);
  std::vector<std::vector<std::uint16_t>> distances(pieces);
  auto from = [&](std::size_t piece) { return instart + size * piece / pieces; };
  std::atomic<bool> failed = false;
  ForEachSideBySide(pieces, [&](std::size_t piece) {
    try {
      FindMatchesIn(options, in, instart, inend, from(piece), from(piece + 1), matches,
                    segments[piece], distances[piece]);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  if (failed) throw std::bad_alloc();
  // The pieces' segments joined, their counts made counts from the block's start.
  std::size_t total = 0;
  for (const auto& piece : segments) total += piece.size();
  matches.segments.reserve(total);
  matches.distances.reserve(total);
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    const auto base = static_cast<std::uint32_t>(matches.segments.size());
    for (std::size_t j = from(piece) - instart; j < from(piece + 1) - instart; ++j) {
      matches.first[j + 1] += base;
    }
    matches.segments.insert(matches.segments.end(), segments[piece].begin(), segments[piece].end());
    matches.distances.insert(matches.distances.end(), distances[piece].begin(),
                             distances[piece].end());
  }
}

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
        for (const std::size_t end = segment->end; k <= end; ++k) {
          if (costs[j + k] <= cheapest) continue;
          const double cost = row[k] + here;
          if (cost < costs[j + k]) {
            costs[j + k] = static_cast<float>(cost);
            lengths[j + k] = static_cast<std::uint16_t>(k);
          }
        }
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
    FindMatches(options, in, instart, inend, *matches);
    const Hash hash = NewHash();
    auto table = std::make_unique<CostTable>();
    ShortestPath path(in, instart, inend, *matches);

    SymbolStats stats(PelagorNewSymbolStats());
    SymbolStats best(PelagorNewSymbolStats());
    SymbolStats last(PelagorNewSymbolStats());
    std::unique_ptr<PelagorRandom, RandomDeleter> random(PelagorNewRandom());
    if (!stats || !best || !last || !random) return false;

    // The first statistics come from the library's greedy parse of the block.
    LZ77Store current(in);
    {
      ZopfliBlockState state;
      ZopfliInitBlockState(&options, instart, inend, 0, &state);
      ZopfliLZ77Greedy(&state, in, instart, inend, &current.get(), hash.get());
      ZopfliCleanBlockState(&state);
    }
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
