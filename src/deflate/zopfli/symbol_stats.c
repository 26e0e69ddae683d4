/* Zopfli's symbol statistics, the cost model of its optimal parse, reached without copying them:
 * this unit compiles the library's squeeze.c (in place of the library's own squeeze object) and
 * exports the static functions the core's iteration loop calls, in the library's arithmetic. */
#include "squeeze.c"

#include "deflate/zopfli/internals.h"

struct PelagorSymbolStats {
  SymbolStats stats;
};

struct PelagorRandom {
  RanState state;
};

PelagorSymbolStats* PelagorNewSymbolStats(void) {
  PelagorSymbolStats* stats = (PelagorSymbolStats*)malloc(sizeof(PelagorSymbolStats));
  if (stats != NULL) InitStats(&stats->stats);
  return stats;
}

void PelagorFreeSymbolStats(PelagorSymbolStats* stats) {
  free(stats);
}

void PelagorCopySymbolStats(const PelagorSymbolStats* from, PelagorSymbolStats* to) {
  CopyStats((SymbolStats*)&from->stats, &to->stats);
}

void PelagorCountSymbols(const ZopfliLZ77Store* store, PelagorSymbolStats* stats) {
  ClearStatFreqs(&stats->stats);
  GetStatistics(store, &stats->stats);
}

void PelagorBlendWithLast(PelagorSymbolStats* stats, const PelagorSymbolStats* last) {
  AddWeighedStatFreqs(&stats->stats, 1.0, &last->stats, 0.5, &stats->stats);
  CalculateStatistics(&stats->stats);
}

PelagorRandom* PelagorNewRandom(void) {
  PelagorRandom* random = (PelagorRandom*)malloc(sizeof(PelagorRandom));
  if (random != NULL) InitRanState(&random->state);
  return random;
}

void PelagorFreeRandom(PelagorRandom* random) {
  free(random);
}

void PelagorRandomizeSymbolStats(PelagorRandom* random, PelagorSymbolStats* stats) {
  RandomizeStatFreqs(&random->state, &stats->stats);
  CalculateStatistics(&stats->stats);
}

const double* PelagorLiteralLengthBits(const PelagorSymbolStats* stats) {
  return stats->stats.ll_symbols;
}

const double* PelagorDistanceBits(const PelagorSymbolStats* stats) {
  return stats->stats.d_symbols;
}

int PelagorSameCosts(const PelagorSymbolStats* a, const PelagorSymbolStats* b) {
  return memcmp(a->stats.ll_symbols, b->stats.ll_symbols, sizeof a->stats.ll_symbols) == 0 &&
         memcmp(a->stats.d_symbols, b->stats.d_symbols, sizeof a->stats.d_symbols) == 0;
}
