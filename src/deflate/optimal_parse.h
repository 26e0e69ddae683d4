// Zopfli's optimal parse of one block (ZopfliLZ77Optimal), done with the library's arithmetic in
// a fraction of its time: the longest matches of every position are found once, not once per
// iteration, and each iteration walks them with a cost table built for it.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "deflate/block_type.h"
#include "deflate/match_search.h"
#include "deflate/reusable_store.h"
#include "deflate/shortest_path.h"

// The parse with its working arrays (matches, costs, stores), kept from one block to the next: a
// fresh array for each block is a fresh mapping faulted in page by page, on Windows above all.
// They grow to the largest block parsed. Not for two blocks at once.
class BlockParser {
 public:
  // Throws std::bad_alloc.
  BlockParser();

  // Makes `store` what ZopfliLZ77Optimal(s, in, instart, inend, options.numiterations, store)
  // makes it for a fresh block state s of [instart, inend), symbol for symbol. Where the writer
  // may price the block on the fixed tree's own parse (block_type.h), makes that parse too, from
  // the same matches, as `fixedTreeParse`; else leaves it none. The block's matches are taken from
  // `stretch` where one is given (MatchesOfBlock). False when out of memory.
  bool Parse(const ZopfliOptions& options, const unsigned char* in, std::size_t instart,
             std::size_t inend, ReusableLZ77Store& store, FixedTreeParseAhead& fixedTreeParse,
             const StretchMatches* stretch = nullptr);

 private:
  BlockMatches matches_;  // the block's own, or those at its end (MatchesOfBlock)
  ShortestPath path_;
  std::unique_ptr<CostTable> table_;
  ReusableLZ77Store current_;  // the run being parsed, and at the end the cheapest
  ParseSymbols best_;          // the cheapest run so far, its store made again once, at the end
};
