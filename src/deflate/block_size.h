// The library's block sizes in bits (ZopfliCalculateBlockSize and ...AutoType): the same value,
// double for double, for every part of every parse, with the tree's size found in one pass.
#pragma once

#include <cstddef>

#include "deflate/zopfli/internals.h"

// What ZopfliCalculateBlockSize(lz77, lstart, lend, btype) returns: 0 stored, 1 fixed tree,
// 2 dynamic tree.
double BlockSize(const ZopfliLZ77Store& lz77, std::size_t lstart, std::size_t lend, int btype);

// What ZopfliCalculateBlockSizeAutoType(lz77, lstart, lend) returns: the cheapest of the three.
double BlockSizeAutoType(const ZopfliLZ77Store& lz77, std::size_t lstart, std::size_t lend);

// The library's CalculateTreeSize: the fewest bits a dynamic block's code lengths take, over the
// eight ways of using run-length codes 16, 17 and 18 (EncodeTree tries each in a pass of its own;
// here one pass over the runs counts all eight).
std::size_t TreeSize(const unsigned* ll_lengths, const unsigned* d_lengths);
