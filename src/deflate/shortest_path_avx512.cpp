// The shortest path's forward search (vector_loops.h) for AVX-512, its relaxation inlined:
// thirty-two lengths at a time, the last few of a segment under a mask, ruled out sixteen at a time
// by the lower bound (CostTable::LowerRow, the float sum rounded down); sixteen where some length
// may win are relaxed, eight at a time, in the library's double arithmetic, and only the winners
// stored. Compiled with the shortest path's flags.
#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include "deflate/shortest_path.h"
#include "deflate/vector_loops.h"

#define PELAGOR_AVX512 gnu::target("avx512f,avx512vl,avx512bw,avx512dq")

namespace {

// What one relaxation holds for every length it looks at.
struct From {
  float* target;
  std::uint16_t* length;
  __m512d here;
  __m512d cheapest;
  __m512 hereLow;  // `here` is a position's cost, a float
};

// The lengths from k on, of those under `in`, that the lower bound can't rule out.
[[PELAGOR_AVX512, gnu::always_inline]] inline __mmask16 MayWin(const From& from, const float* lower,
                                                               std::size_t k, __mmask16 in) {
  const __m512 old = _mm512_maskz_loadu_ps(in, from.target + k);
  const __m512 least =
      _mm512_maskz_add_round_ps(in, _mm512_maskz_loadu_ps(in, lower + k), from.hereLow,
                                _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  return _mm512_mask_cmp_ps_mask(in, least, old, _CMP_LT_OQ);
}

// Of the lengths from k on in `may`, those that win in the library's double arithmetic, stored.
[[PELAGOR_AVX512, gnu::always_inline]] inline void Relax(const From& from, const double* row,
                                                         std::size_t k, __mmask16 may) {
  for (unsigned half = 0; half < 2; ++half) {
    const __mmask8 lanes = static_cast<__mmask8>(may >> (8 * half));
    if (lanes == 0) continue;
    const std::size_t at = k + 8 * half;
    const __m512d oldWide =
        _mm512_maskz_cvtps_pd(lanes, _mm256_maskz_loadu_ps(lanes, from.target + at));
    const __m512d cost = _mm512_add_pd(_mm512_maskz_loadu_pd(lanes, row + at), from.here);
    const __mmask8 wins =
        _mm512_mask_cmp_pd_mask(_mm512_mask_cmp_pd_mask(lanes, oldWide, from.cheapest, _CMP_GT_OQ),
                                cost, oldWide, _CMP_LT_OQ);
    if (wins != 0) {
      const __m128i lengths = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(at)),
                                            _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
      _mm256_mask_storeu_ps(from.target + at, wins, _mm512_maskz_cvtpd_ps(wins, cost));
      _mm_mask_storeu_epi16(from.length + at, wins, lengths);
    }
  }
}

// Thirty-two lengths from k on, those of `lanes`: the ones the lower bound can't rule out are
// relaxed.
[[PELAGOR_AVX512, gnu::always_inline]] inline void RelaxThirtyTwo(const From& from,
                                                                  const double* row,
                                                                  const float* lower, std::size_t k,
                                                                  std::uint32_t lanes) {
  const __mmask16 mayLow = MayWin(from, lower, k, static_cast<__mmask16>(lanes));
  const __mmask16 mayHigh = MayWin(from, lower, k + 16, static_cast<__mmask16>(lanes >> 16));
  if ((mayLow | mayHigh) == 0) return;
  if (mayLow != 0) Relax(from, row, k, mayLow);
  if (mayHigh != 0) Relax(from, row, k + 16, mayHigh);
}

[[PELAGOR_AVX512]] void RelaxPosition(float* target, std::uint16_t* length, const CostTable& table,
                                      const Segment* segment, const Segment* last, double here,
                                      double cheapest) {
  const From from{target, length, _mm512_set1_pd(here), _mm512_set1_pd(cheapest),
                  _mm512_set1_ps(static_cast<float>(here))};
  std::size_t k = ZOPFLI_MIN_MATCH;
  for (; segment != last; ++segment) {
    const double* row = table.Row(segment->distanceSymbol);
    const float* lower = table.LowerRow(segment->distanceSymbol);
    segment = LastOfTheSameRow(segment, last);
    const std::size_t end = segment->end;
    // Thirty-two lengths a step (the targets of one position are all different, so the order
    // they are relaxed in changes nothing), the segment's last few, fewer than 32, under a mask.
    for (; k + 32 <= end + 1; k += 32) RelaxThirtyTwo(from, row, lower, k, ~std::uint32_t{0});
    if (k <= end) {
      RelaxThirtyTwo(from, row, lower, k,
                     static_cast<std::uint32_t>((std::uint64_t{1} << (end + 1 - k)) - 1));
    }
    k = end + 1;
  }
}

}  // namespace

[[PELAGOR_AVX512, gnu::flatten]] void BestLengthsAvx512(const ForwardSearch& search,
                                                        const CostTable& table) {
  ForEachPosition(search, table, RelaxPosition);
}

#undef PELAGOR_AVX512

#endif
