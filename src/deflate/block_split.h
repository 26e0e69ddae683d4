// The library's block splitter (ZopfliBlockSplit, ZopfliBlockSplitLZ77), the same decisions with
// the cost probes of each step side by side.
#pragma once

#include <cstddef>
#include <vector>

#include "deflate/match_search.h"
#include "deflate/zopfli/internals.h"

// The split points, as indexes into `lz77`, that ZopfliBlockSplitLZ77(options, lz77, maxblocks)
// gives. Throws std::bad_alloc.
std::vector<std::size_t> SplitLZ77(const ZopfliLZ77Store& lz77, std::size_t maxblocks);

// The split points, as positions in `in`, that ZopfliBlockSplit(options, in, instart, inend,
// options.blocksplittingmax) gives: the splitter run on the library's greedy parse of the block,
// made from its matches. Throws std::bad_alloc.
std::vector<std::size_t> SplitBlock(const ZopfliOptions& options, const unsigned char* in,
                                    std::size_t instart, std::size_t inend,
                                    const MatchesView& matches);
