// Zopfli's optimal parse of one block, the project's own loop over the library's parts.
//
// The library runs a shortest-path search over the block's positions 15 times, each time with
// the costs of the symbols the previous run chose. Each run re-hashes the block, takes every
// position's matches from its longest-match cache (expanding them into one distance per length)
// and calls the cost function per length. None of that depends on the costs: the hash at a
// position, and so the longest match and the nearest distance for every shorter length (what the
// library calls sublen), are functions of the position alone, and the library's cache holds them
// exactly whenever it serves them (it searches again where its 8 segments can't hold them). So
// they are found once (match_search.h), for the master block the block is cut from, and kept as
// segments (lengths up to `end` share one distance), as many as a position needs; each run then
// walks them with a table of the costs of every length and distance symbol built once per run
// (shortest_path.h). Following the chosen path, the library searches again with the path's length
// as the limit, which finds the nearest distance for that length: the segment's. The first
// statistics come from the library's greedy parse, as there, made from the same matches
// (greedy_parse.h). The iteration loop (statistics, blending, randomising) calls the library's own
// functions (zopfli/symbol_stats.c).
#include "deflate/optimal_parse.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "deflate/block_size.h"
#include "deflate/block_type.h"
#include "deflate/greedy_parse.h"
#include "deflate/match_search.h"
#include "deflate/shortest_path.h"
#include "deflate/zopfli/internals.h"

namespace {

constexpr double kLargeFloat = ZOPFLI_LARGE_FLOAT;
// Bytes of a block per symbol of its greedy parse, guessed low: the store for that parse starts
// with room for this many, and doubles only on blocks that compress worse.
constexpr std::size_t kFirstGuessBytesPerSymbol = 4;
// The optimal parses of a block may have more symbols than its greedy one, seldom half as many
// more.
constexpr std::size_t kRoomBeyondGreedy = 2;

struct StatsDeleter {
  void operator()(PelagorSymbolStats* stats) const { PelagorFreeSymbolStats(stats); }
};
using SymbolStats = std::unique_ptr<PelagorSymbolStats, StatsDeleter>;
struct RandomDeleter {
  void operator()(PelagorRandom* random) const { PelagorFreeRandom(random); }
};

}  // namespace

BlockParser::BlockParser() : table_(std::make_unique<CostTable>()), current_(nullptr, 0) {}

bool BlockParser::Parse(const ZopfliOptions& options, const unsigned char* in, std::size_t instart,
                        std::size_t inend, ReusableLZ77Store& store,
                        FixedTreeParseAhead& fixedTreeParse, const StretchMatches* stretch) {
  try {
    fixedTreeParse = {};
    const MatchesView matches = MatchesOfBlock(in, instart, inend, stretch, matches_);
    path_.Aim(in, instart, inend, matches);

    SymbolStats stats(PelagorNewSymbolStats());
    SymbolStats bestStats(PelagorNewSymbolStats());
    SymbolStats last(PelagorNewSymbolStats());
    std::unique_ptr<PelagorRandom, RandomDeleter> random(PelagorNewRandom());
    if (!stats || !bestStats || !last || !random) return false;

    // The first statistics come from the library's greedy parse of the block. Each run's parse
    // then goes to `current_`, whose arrays, with room for more symbols than the greedy parse
    // has, serve every run; the cheapest so far is copied aside as its symbols.
    current_.Clear(in);
    current_.Reserve((inend - instart) / kFirstGuessBytesPerSymbol + 1);
    GreedyParseFromMatches(in, instart, inend, matches, current_);
    PelagorCountSymbols(&current_.get(), stats.get());
    const std::size_t room = current_.size() + current_.size() / kRoomBeyondGreedy;
    current_.Clear(in);  // emptied first, so that growing copies nothing
    current_.Reserve(room);

    double bestCost = kLargeFloat;
    double bestFixedCost = kLargeFloat;  // the cheapest run's size with the fixed tree
    double lastCost = 0;
    int lastRandomStep = -1;
    for (int i = 0; i < options.numiterations; ++i) {
      double cost = lastCost;
      // Costs the last run had give its path again (and so its parse, still in `current_`, and its
      // cost, which is then no better than the best): the run is not made again. The library's
      // parse settles so in its first runs on many small blocks.
      if (i == 0 || !PelagorSameCosts(stats.get(), last.get())) {
        current_.Clear(in);
        table_->Build(*stats);
        path_.Run(*table_, current_);
        cost = BlockSize(current_.get(), 0, current_.size(), 2);
        if (cost < bestCost) {
          best_.Assign(current_.get());
          PelagorCopySymbolStats(stats.get(), bestStats.get());
          bestCost = cost;
          bestFixedCost = BlockSize(current_.get(), 0, current_.size(), 1);
        }
      }
      PelagorCopySymbolStats(stats.get(), last.get());
      PelagorCountSymbols(&current_.get(), stats.get());
      // Once randomising has begun, each run's statistics are blended with the previous run's.
      if (lastRandomStep != -1) PelagorBlendWithLast(stats.get(), last.get());
      if (i > 5 && cost == lastCost) {
        PelagorCopySymbolStats(bestStats.get(), stats.get());
        PelagorRandomizeSymbolStats(random.get(), stats.get());
        lastRandomStep = i;
      }
      lastCost = cost;
    }
    if (bestCost == kLargeFloat) return true;  // no run at all: as there, `store` stays as it was
    // The writer would search the block again for the fixed tree's parse; the matches are here.
    // It takes this one only for the very same block (another split may cut it differently).
    if (TriesFixedTreeParse(best_.litlens.size(), bestFixedCost, bestCost)) {
      current_.Clear(in);
      table_->BuildFixed();
      path_.Run(*table_, current_);
      fixedTreeParse.symbols.Assign(current_.get());
      fixedTreeParse.instart = instart;
      fixedTreeParse.inend = inend;
    }
    // The best run goes to `store`, made again in `current_`'s arrays, which then keep what
    // `store` held, to be emptied next time.
    current_.Clear(in);
    best_.AppendTo(current_, instart);
    swap(current_, store);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
