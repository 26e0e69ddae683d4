/* Zopfli's internal headers, made usable from C++ (they have no extern "C" of their own), and
 * the parts the library keeps static, exported by the two units that compile its deflate.c and
 * squeeze.c (block_writer.c, symbol_stats.c). Each exported function does what the
 * library does at the named place, with the library's own code. */
#ifndef PELAGOR_ZOPFLI_INTERNALS_H
#define PELAGOR_ZOPFLI_INTERNALS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function" /* symbols.h: static lookup functions */
#endif
#include <zopfli/blocksplitter.h>
#include <zopfli/deflate.h>
#include <zopfli/hash.h>
#include <zopfli/lz77.h>
#include <zopfli/symbols.h>
#include <zopfli/util.h>
#include <zopfli/zopfli.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

/* Writes lz77[lstart, lend) as one block of the best type at bit *bp of the growing *out, as
 * ZopfliDeflatePart writes each block (AddLZ77BlockAutoType). */
void PelagorWriteLZ77Block(const ZopfliOptions* options, int final, const ZopfliLZ77Store* lz77,
                           size_t lstart, size_t lend, unsigned char* bp, unsigned char** out,
                           size_t* outsize);
/* Writes lz77[lstart, lend) as one block of type btype (0 stored, 1 fixed tree, 2 dynamic tree) as
 * that writer writes the type it chose (AddLZ77Block). */
void PelagorWriteLZ77BlockOfType(const ZopfliOptions* options, int btype, int final,
                                 const ZopfliLZ77Store* lz77, size_t lstart, size_t lend,
                                 unsigned char* bp, unsigned char** out, size_t* outsize);
/* Writes in[instart, inend) as stored blocks at bit *bp of the growing *out: what the writer above
 * writes for a block it finds cheapest stored (AddLZ77Block with btype 0, AddNonCompressedBlock),
 * without needing the parse again. */
void PelagorWriteStoredBlock(const ZopfliOptions* options, int final, const unsigned char* in,
                             size_t instart, size_t inend, unsigned char* bp, unsigned char** out,
                             size_t* outsize);

/* The pieces of the library's block sizes (ZopfliCalculateBlockSize) that deflate/block_size.cpp
 * does not do itself: the fixed tree's code lengths (GetFixedTree); the distance codes made two
 * when fewer are used (PatchDistanceCodesForBuggyDecoders); the bits of a block's symbols after
 * its tree (CalculateBlockSymbolSize), also from counts made already
 * (CalculateBlockSymbolSizeGivenCounts); the counts reshaped for the tree's run-length coding
 * (OptimizeHuffmanForRle, which the library does not keep static); and, for the tests, the
 * library's own tree size (CalculateTreeSize). */
void PelagorFixedTree(unsigned* ll_lengths, unsigned* d_lengths);
void PelagorPatchDistanceCodes(unsigned* d_lengths);
size_t PelagorBlockSymbolSize(const unsigned* ll_lengths, const unsigned* d_lengths,
                              const ZopfliLZ77Store* lz77, size_t lstart, size_t lend);
size_t PelagorBlockSymbolSizeGivenCounts(const size_t* ll_counts, const size_t* d_counts,
                                         const unsigned* ll_lengths, const unsigned* d_lengths,
                                         const ZopfliLZ77Store* lz77, size_t lstart, size_t lend);
void OptimizeHuffmanForRle(int length, size_t* counts);
size_t PelagorLibraryTreeSize(const unsigned* ll_lengths, const unsigned* d_lengths);

/* Symbol statistics of an LZ77 store and the bit costs derived from them (squeeze.c). */
typedef struct PelagorSymbolStats PelagorSymbolStats;
/* Zeroed statistics; NULL when out of memory. */
PelagorSymbolStats* PelagorNewSymbolStats(void);
void PelagorFreeSymbolStats(PelagorSymbolStats* stats);
void PelagorCopySymbolStats(const PelagorSymbolStats* from, PelagorSymbolStats* to);
/* The store's symbol counts and their costs (ClearStatFreqs, then GetStatistics). */
void PelagorCountSymbols(const ZopfliLZ77Store* store, PelagorSymbolStats* stats);
/* stats = stats + last / 2 in counts, costs recalculated (AddWeighedStatFreqs 1.0, 0.5). */
void PelagorBlendWithLast(PelagorSymbolStats* stats, const PelagorSymbolStats* last);
/* The counts shuffled by the library's generator, costs recalculated (RandomizeStatFreqs). */
typedef struct PelagorRandom PelagorRandom;
PelagorRandom* PelagorNewRandom(void);
void PelagorFreeRandom(PelagorRandom* random);
void PelagorRandomizeSymbolStats(PelagorRandom* random, PelagorSymbolStats* stats);
/* Bits per literal/length symbol (ZOPFLI_NUM_LL values) and per distance symbol (ZOPFLI_NUM_D). */
const double* PelagorLiteralLengthBits(const PelagorSymbolStats* stats);
const double* PelagorDistanceBits(const PelagorSymbolStats* stats);
/* Whether a and b give every symbol the same bits, to the last bit of each double: a cost table
 * built from either is the same. */
int PelagorSameCosts(const PelagorSymbolStats* a, const PelagorSymbolStats* b);

#ifdef __cplusplus
}
#endif

#endif
