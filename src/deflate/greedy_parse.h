// The library's greedy parse of a block (ZopfliLZ77Greedy, with its lazy matching), as the library
// runs it and made from the block's matches (match_search.h) instead of a search of its own: the
// optimal parse's first statistics come from it, and the block's matches are found anyway.
#pragma once

#include <cstddef>

#include "deflate/match_search.h"
#include "deflate/reusable_store.h"
#include "deflate/zopfli/internals.h"

// Appends to `store` the library's greedy parse of [instart, inend) (ZopfliLZ77Greedy with a
// fresh block state and hash, as the block splitter and the optimal parse run it). Throws
// std::bad_alloc.
void GreedyParse(const ZopfliOptions& options, const unsigned char* in, std::size_t instart,
                 std::size_t inend, ZopfliLZ77Store& store);

// Appends to `store` what GreedyParse appends for [instart, inend) of `in`,
// whose matches are `matches`.
void GreedyParseFromMatches(const unsigned char* in, std::size_t instart, std::size_t inend,
                            const BlockMatches& matches, ReusableLZ77Store& store);
