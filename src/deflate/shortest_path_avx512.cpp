// The shortest path's relaxation (vector_loops.h) for AVX-512: sixteen lengths at a time, the
// last few of a segment under a mask, ruled out by the lower bound (CostTable::LowerRow, the float
// sum rounded down); sixteen where some length may win are relaxed, eight at a time, in the
// library's double arithmetic, and only the winners stored. Compiled with the shortest path's
// flags.
#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include "deflate/shortest_path.h"
#include "deflate/vector_loops.h"

[[gnu::target("avx512f,avx512vl,avx512bw,avx512dq")]] void RelaxAvx512(
    float* target, std::uint16_t* length, const CostTable& table, const Segment* segment,
    const Segment* last, double here, double cheapest) {
  const __m512d from = _mm512_set1_pd(here);
  const __m512d floor = _mm512_set1_pd(cheapest);
  // `here` is a position's cost, a float.
  const __m512 fromLow = _mm512_set1_ps(static_cast<float>(here));
  std::size_t k = ZOPFLI_MIN_MATCH;
  for (; segment != last; ++segment) {
    const double* row = table.Row(segment->distanceSymbol);
    const float* lower = table.LowerRow(segment->distanceSymbol);
    const std::size_t end = segment->end;
    for (; k <= end; k += 16) {
      const std::size_t left = end + 1 - k;
      const __mmask16 in = left >= 16 ? 0xFFFF : static_cast<__mmask16>((1u << left) - 1);
      const __m512 old = _mm512_maskz_loadu_ps(in, target + k);
      const __m512 least =
          _mm512_maskz_add_round_ps(in, _mm512_maskz_loadu_ps(in, lower + k), fromLow,
                                    _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      const __mmask16 may = _mm512_mask_cmp_ps_mask(in, least, old, _CMP_LT_OQ);
      if (may == 0) continue;
      for (unsigned half = 0; half < 2; ++half) {
        const __mmask8 lanes = static_cast<__mmask8>(may >> (8 * half));
        if (lanes == 0) continue;
        const std::size_t at = k + 8 * half;
        const __m512d oldWide =
            _mm512_maskz_cvtps_pd(lanes, _mm256_maskz_loadu_ps(lanes, target + at));
        const __m512d cost = _mm512_add_pd(_mm512_maskz_loadu_pd(lanes, row + at), from);
        const __mmask8 wins = _mm512_mask_cmp_pd_mask(
            _mm512_mask_cmp_pd_mask(lanes, oldWide, floor, _CMP_GT_OQ), cost, oldWide, _CMP_LT_OQ);
        if (wins != 0) {
          const __m128i lengths = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(at)),
                                                _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7));
          _mm256_mask_storeu_ps(target + at, wins, _mm512_maskz_cvtpd_ps(wins, cost));
          _mm_mask_storeu_epi16(length + at, wins, lengths);
        }
      }
    }
    k = end + 1;
  }
}

#endif
