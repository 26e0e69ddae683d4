// The library's greedy parse of a block (ZopfliLZ77Greedy, with its lazy matching), as the library
// runs it and made from our match search (match_search.h) instead of the library's: from the
// block's matches, which the optimal parse finds anyway and takes its first statistics from this
// parse, and searched only where the parse looks, for the block splitter's first split.
#pragma once

#include <cstddef>

#include "deflate/match_search.h"
#include "deflate/reusable_store.h"
#include "deflate/zopfli/internals.h"

// Appends to `store` the library's greedy parse of [instart, inend) (ZopfliLZ77Greedy with a
// fresh block state and hash, as the library's block splitter and optimal parse run it), run by the
// library itself: what the two below must equal, and the tests hold them to. Throws
// std::bad_alloc.
void GreedyParse(const ZopfliOptions& options, const unsigned char* in, std::size_t instart,
                 std::size_t inend, ZopfliLZ77Store& store);

// Appends to `store` what GreedyParse appends for [instart, inend) of `in`,
// whose matches are `matches`.
void GreedyParseFromMatches(const unsigned char* in, std::size_t instart, std::size_t inend,
                            const BlockMatches& matches, ReusableLZ77Store& store);

// The same, each longest match searched where the parse looks (LongestMatches), appended to the
// library's own store, which grows one array at a time as it did for the library's greedy parse.
// Throws std::bad_alloc.
void GreedyParseSearched(const unsigned char* in, std::size_t instart, std::size_t inend,
                         ZopfliLZ77Store& store);
