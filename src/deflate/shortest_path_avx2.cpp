// The shortest path's forward search (vector_loops.h) for AVX2, its relaxation inlined: eight
// lengths at a time are ruled out by the lower bound (CostTable::LowerRow, the float sum rounded to
// nearest); where one may win, each four of them are relaxed in the library's double arithmetic and
// the winners stored. A segment's last few lengths go one by one. Compiled with the shortest path's
// flags.
#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include "deflate/shortest_path.h"
#include "deflate/vector_loops.h"

namespace {

[[gnu::target("avx2")]] void RelaxPosition(float* target, std::uint16_t* length,
                                           const CostTable& table, const Segment* segment,
                                           const Segment* last, double here, double cheapest) {
  const __m256 hereLow = _mm256_set1_ps(static_cast<float>(here));
  const __m256d from = _mm256_set1_pd(here);
  const __m256d floor = _mm256_set1_pd(cheapest);
  std::size_t k = ZOPFLI_MIN_MATCH;
  for (; segment != last; ++segment) {
    const double* row = table.Row(segment->distanceSymbol);
    const float* lower = table.LowerRow(segment->distanceSymbol);
    segment = LastOfTheSameRow(segment, last);
    const std::size_t end = segment->end;
    for (; k + 8 <= end + 1; k += 8) {
      const __m256 old = _mm256_loadu_ps(target + k);
      const __m256 least = _mm256_add_ps(_mm256_loadu_ps(lower + k), hereLow);
      if (_mm256_movemask_ps(_mm256_cmp_ps(least, old, _CMP_LE_OQ)) == 0) continue;
      for (std::size_t half = 0; half < 2; ++half) {
        const std::size_t at = k + 4 * half;
        const __m128 oldNarrow = _mm_loadu_ps(target + at);
        const __m256d oldWide = _mm256_cvtps_pd(oldNarrow);
        const __m256d cost = _mm256_add_pd(_mm256_loadu_pd(row + at), from);
        const __m256d wins = _mm256_and_pd(_mm256_cmp_pd(oldWide, floor, _CMP_GT_OQ),
                                           _mm256_cmp_pd(cost, oldWide, _CMP_LT_OQ));
        const int winners = _mm256_movemask_pd(wins);
        if (winners == 0) continue;
        // The four 64-bit masks as four 32-bit ones.
        const __m128 narrowWins =
            _mm_castsi128_ps(_mm256_castsi256_si128(_mm256_permutevar8x32_epi32(
                _mm256_castpd_si256(wins), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6))));
        const __m128 chosen = _mm_blendv_ps(oldNarrow, _mm256_cvtpd_ps(cost), narrowWins);
        _mm_storeu_ps(target + at, chosen);
        for (int lane = 0; lane < 4; ++lane) {
          if ((winners >> lane) & 1) length[at + lane] = static_cast<std::uint16_t>(at + lane);
        }
      }
    }
    if (k <= end) RelaxLengths(target, length, row, here, cheapest, k, end);
    k = end + 1;
  }
}

}  // namespace

[[gnu::target("avx2"), gnu::flatten]] void BestLengthsAvx2(const ForwardSearch& search,
                                                           const CostTable& table) {
  ForEachPosition(search, table, RelaxPosition);
}

#endif
