/* Zopfli's block writer, reached without copying it: this unit compiles the library's deflate.c
 * (in place of the library's own deflate object) and exports the static writers it holds. */
/* Its code lengths come from the bridge's own exact implementation (code_lengths.h). */
#define ZopfliCalculateBitLengths PelagorCalculateBitLengths
#include "deflate.c"
#undef ZopfliCalculateBitLengths

#include "deflate/zopfli/code_lengths.h"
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
