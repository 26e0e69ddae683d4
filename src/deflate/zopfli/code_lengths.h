/* The library's length-limited Huffman code lengths (katajainen.c, tree.c), computed by the
 * bridge's own code: the same boundary package-merge over the same order of leaves, so the same
 * lengths for every histogram, ties included, with its memory held from call to call instead of
 * allocated three times a call. The library's block-size and tree functions (deflate.c, compiled
 * by block_writer.c) call it in place of ZopfliCalculateBitLengths. */
#ifndef PELAGOR_ZOPFLI_CODE_LENGTHS_H
#define PELAGOR_ZOPFLI_CODE_LENGTHS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What ZopfliLengthLimitedCodeLengths(frequencies, n, maxbits, bitlengths) returns and leaves in
 * bitlengths[0, n), for every input. */
int PelagorLengthLimitedCodeLengths(const size_t* frequencies, int n, int maxbits,
                                    unsigned* bitlengths);
/* ZopfliCalculateBitLengths: the same, its error (none for the library's own calls) ignored as a
 * release build of the library ignores it. */
void PelagorCalculateBitLengths(const size_t* count, size_t n, int maxbits, unsigned* bitlengths);

#ifdef __cplusplus
}
#endif

#endif
