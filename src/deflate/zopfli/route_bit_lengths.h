/* Included ahead of block_writer.c (-include), which compiles the library's deflate.c: the block
 * sizes and trees it computes then take their code lengths from code_lengths.cpp instead of
 * ZopfliCalculateBitLengths (katajainen.c): the same lengths for every histogram, without three
 * allocations a call. */
#ifndef PELAGOR_ROUTE_BIT_LENGTHS_H
#define PELAGOR_ROUTE_BIT_LENGTHS_H

#include "deflate/zopfli/code_lengths.h"

#define ZopfliCalculateBitLengths PelagorCalculateBitLengths

#endif
