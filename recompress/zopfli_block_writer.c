/* Zopfli's block writer, reached without copying it: this unit compiles the library's deflate.c
 * (in place of the library's own deflate object) and exports the static writer it holds. */
#include "deflate.c"

#include "recompress/zopfli_internals.h"

void PelagorWriteLZ77Block(const ZopfliOptions* options, int final, const ZopfliLZ77Store* lz77,
                           size_t lstart, size_t lend, unsigned char* bp, unsigned char** out,
                           size_t* outsize) {
  AddLZ77BlockAutoType(options, final, lz77, lstart, lend, 0, bp, out, outsize);
}
