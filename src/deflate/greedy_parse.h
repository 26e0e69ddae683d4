// The library's greedy parse of a block (ZopfliLZ77Greedy, with its lazy matching), made from the
// block's matches (match_search.h) instead of a search of its own: the optimal parse's first
// statistics come from it, and the block's matches are found anyway.
#pragma once

#include <cstddef>

#include "deflate/match_search.h"
#include "deflate/zopfli/reusable_store.h"

// Appends to `store` what GreedyParse (zopfli/handles.h) appends for [instart, inend) of `in`,
// whose matches are `matches`.
void GreedyParseFromMatches(const unsigned char* in, std::size_t instart, std::size_t inend,
                            const BlockMatches& matches, ReusableLZ77Store& store);
