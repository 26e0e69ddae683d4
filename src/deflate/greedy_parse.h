// The library's greedy parse of a block (ZopfliLZ77Greedy, with its lazy matching), as the library
// runs it and made from our match search (match_search.h) instead of the library's: from the
// matches the optimal parse finds anyway, for its first statistics, and from a master block's,
// which its blocks' parses then take, for the block splitter's first split.
#pragma once

#include <cstddef>

#include "deflate/match_search.h"
#include "deflate/reusable_store.h"
#include "deflate/zopfli/internals.h"

// Appends to `store` the library's greedy parse of [instart, inend) (ZopfliLZ77Greedy with a
// fresh block state and hash, as the library's block splitter and optimal parse run it), run by the
// library itself: what the one below must equal, and the tests hold it to. Throws
// std::bad_alloc.
void GreedyParse(const ZopfliOptions& options, const unsigned char* in, std::size_t instart,
                 std::size_t inend, ZopfliLZ77Store& store);

// Appends to `store` what GreedyParse appends for [instart, inend) of `in`,
// whose matches are `matches`.
void GreedyParseFromMatches(const unsigned char* in, std::size_t instart, std::size_t inend,
                            const MatchesView& matches, ReusableLZ77Store& store);
