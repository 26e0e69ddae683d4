/* Zopfli's block writer, reached without copying it: this unit compiles the library's deflate.c
 * (in place of the library's own deflate object) and exports the static writers it holds. */
/* Its code lengths are routed to our own exact implementation by route_bit_lengths.h, included
 * ahead of this unit. */
#include "deflate.c"

#include "deflate/zopfli/internals.h"

void PelagorWriteLZ77Block(const ZopfliOptions* options, int final, const ZopfliLZ77Store* lz77,
                           size_t lstart, size_t lend, unsigned char* bp, unsigned char** out,
                           size_t* outsize) {
  AddLZ77BlockAutoType(options, final, lz77, lstart, lend, 0, bp, out, outsize);
}

void PelagorWriteStoredBlock(const ZopfliOptions* options, int final, const unsigned char* in,
                             size_t instart, size_t inend, unsigned char* bp, unsigned char** out,
                             size_t* outsize) {
  AddNonCompressedBlock(options, final, in, instart, inend, bp, out, outsize);
}
