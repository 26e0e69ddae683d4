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
  // the same matches, as `fixedTreeParse`; else leaves it none. False when out of memory.
  bool Parse(const ZopfliOptions& options, const unsigned char* in, std::size_t instart,
             std::size_t inend, ReusableLZ77Store& store, FixedTreeParseAhead& fixedTreeParse);

  // Finds the matches of the block [instart, inend) of `in` ahead of its Parse, which then takes
  // them rather than search again. Throws std::bad_alloc.
  void FindMatchesAhead(const unsigned char* in, std::size_t instart, std::size_t inend);
  // Whether the matches of that block were found ahead and not yet taken.
  bool HasMatchesAhead(const unsigned char* in, std::size_t instart, std::size_t inend) const {
    return ahead_.in == in && ahead_.instart == instart && ahead_.inend == inend;
  }

 private:
  struct Block {
    const unsigned char* in = nullptr;  // null: none
    std::size_t instart = 0;
    std::size_t inend = 0;
  };

  Block ahead_;  // the block whose matches matches_ holds from FindMatchesAhead
  BlockMatches matches_;
  ShortestPath path_;
  std::unique_ptr<CostTable> table_;
  ReusableLZ77Store current_;  // the run being parsed, and at the end the cheapest
  ParseSymbols best_;          // the cheapest run so far, its store made again once, at the end
};
