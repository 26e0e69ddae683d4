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

void PelagorWriteLZ77BlockOfType(const ZopfliOptions* options, int btype, int final,
                                 const ZopfliLZ77Store* lz77, size_t lstart, size_t lend,
                                 unsigned char* bp, unsigned char** out, size_t* outsize) {
  AddLZ77Block(options, btype, final, lz77, lstart, lend, 0, bp, out, outsize);
}

void PelagorWriteStoredBlock(const ZopfliOptions* options, int final, const unsigned char* in,
                             size_t instart, size_t inend, unsigned char* bp, unsigned char** out,
                             size_t* outsize) {
  AddNonCompressedBlock(options, final, in, instart, inend, bp, out, outsize);
}

void PelagorFixedTree(unsigned* ll_lengths, unsigned* d_lengths) {
  GetFixedTree(ll_lengths, d_lengths);
}

void PelagorPatchDistanceCodes(unsigned* d_lengths) {
  PatchDistanceCodesForBuggyDecoders(d_lengths);
}

size_t PelagorBlockSymbolSize(const unsigned* ll_lengths, const unsigned* d_lengths,
                              const ZopfliLZ77Store* lz77, size_t lstart, size_t lend) {
  return CalculateBlockSymbolSize(ll_lengths, d_lengths, lz77, lstart, lend);
}

size_t PelagorBlockSymbolSizeGivenCounts(const size_t* ll_counts, const size_t* d_counts,
                                         const unsigned* ll_lengths, const unsigned* d_lengths,
                                         const ZopfliLZ77Store* lz77, size_t lstart, size_t lend) {
  return CalculateBlockSymbolSizeGivenCounts(ll_counts, d_counts, ll_lengths, d_lengths, lz77,
                                             lstart, lend);
}

size_t PelagorLibraryTreeSize(const unsigned* ll_lengths, const unsigned* d_lengths) {
  return CalculateTreeSize(ll_lengths, d_lengths);
}
