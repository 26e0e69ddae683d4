// Zopfli's optimal parse of one block (ZopfliLZ77Optimal), done with the library's arithmetic in
// a fraction of its time: the longest matches of every position are found once, not once per
// iteration, and each iteration walks them with a cost table built for it.
#pragma once

#include <cstddef>

#include "deflate/zopfli/reusable_store.h"

// Makes `store` what ZopfliLZ77Optimal(s, in, instart, inend, options.numiterations, store) makes
// it for a fresh block state s of [instart, inend), symbol for symbol.
// False when out of memory.
bool OptimalParse(const ZopfliOptions& options, const unsigned char* in, std::size_t instart,
                  std::size_t inend, ReusableLZ77Store& store);
