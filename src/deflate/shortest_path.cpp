// The shortest-path search of one block, the one place where nearly all of the time goes.
//
// Compiled with -fno-trapping-math and -ffp-contract=off (deflate/CMakeLists.txt), for this file
// alone: the relaxation below runs several lengths at once only when the compiler may assume that
// comparing floating-point numbers raises no trap (nothing here enables traps), and no a*b+c may
// become one rounding. The values are IEEE's either way: no fast-math, no contraction, so every
// cost is the library's, operation for operation: ((length extra bits + distance extra bits) +
// length-symbol bits) + distance-symbol bits in double, added to the float cost of the position
// and stored as float; the same minimum-cost skip, the same strict comparisons (the first of
// equal paths wins), the same long-repetition shortcut at the same positions. The relaxation is
// compiled for plain x86-64 and for wider vector units, and the widest one the processor has is
// chosen at start-up, so the one program runs everywhere.
#include "deflate/shortest_path.h"

#include <algorithm>
#include <cmath>

#include "deflate/vector_code.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

constexpr std::size_t kMaxMatch = ZOPFLI_MAX_MATCH;
constexpr std::size_t kMinMatch = ZOPFLI_MIN_MATCH;
constexpr double kLargeFloat = ZOPFLI_LARGE_FLOAT;

// Lengths k to end from a position reached at cost `here`, each with the cost in `row`: a length
// whose target costs more than `cheapest` and more than the new cost gets the new cost. Without a
// branch per length, so that the compiler can do several at once; a length that doesn't win
// stores what was there.
[[gnu::always_inline]] inline void RelaxLengths(float* __restrict target,
                                                std::uint16_t* __restrict length,
                                                const double* __restrict row, double here,
                                                double cheapest, std::size_t k, std::size_t end) {
  for (; k <= end; ++k) {
    const float old = target[k];
    const double cost = row[k] + here;
    const bool wins = (old > cheapest) & (cost < old);
    target[k] = wins ? static_cast<float>(cost) : old;
    length[k] = wins ? static_cast<std::uint16_t>(k) : length[k];
  }
}

// The lengths of one position, each segment's with its distance symbol's row.
using RelaxFunction = void (*)(float*, std::uint16_t*, const CostTable&, const Segment*,
                               const Segment*, double, double);

// The lengths of one position, with a first look in single precision, eight lengths at a time:
// where the float sum of a length's lower bound and the position's cost (a float), rounded to
// nearest, is above the target's cost, the real sum is not below it (rounding can't pass a float),
// so neither is the double sum of the length's true cost: none of the eight can win. Only eight
// where some length may win are relaxed, in the library's double arithmetic.
[[gnu::always_inline]] inline void RelaxSegmentsBounded(float* target, std::uint16_t* length,
                                                        const CostTable& table,
                                                        const Segment* segment, const Segment* last,
                                                        double here, double cheapest) {
  const float hereLow = static_cast<float>(here);  // a position's cost, a float
  std::size_t k = kMinMatch;
  for (; segment != last; ++segment) {
    const double* row = table.Row(segment->distanceSymbol);
    const float* lower = table.LowerRow(segment->distanceSymbol);
    const std::size_t end = segment->end;
    for (; k + 8 <= end + 1; k += 8) {
      bool may = false;
      for (std::size_t i = 0; i < 8; ++i) may |= lower[k + i] + hereLow <= target[k + i];
      if (may) RelaxLengths(target, length, row, here, cheapest, k, k + 7);
    }
    if (k <= end) RelaxLengths(target, length, row, here, cheapest, k, end);
    k = end + 1;
  }
}

// The same loops compiled for the vector units of the processor it runs on: the operations are
// IEEE's on every one of them (no contraction, see above), so every variant stores the same
// values; only how many lengths go at once differs. The baseline is plain x86-64.
void RelaxBaseline(float* target, std::uint16_t* length, const CostTable& table,
                   const Segment* segment, const Segment* last, double here, double cheapest) {
  RelaxSegmentsBounded(target, length, table, segment, last, here, cheapest);
}

#if defined(__x86_64__) && defined(__GNUC__)
// The first look eight lengths at a time as above; where one may win, each four of them in the
// library's double arithmetic, the winners stored. A segment's last few lengths go one by one.
[[gnu::target("avx2")]] void RelaxAvx2(float* target, std::uint16_t* length, const CostTable& table,
                                       const Segment* segment, const Segment* last, double here,
                                       double cheapest) {
  const __m256 hereLow = _mm256_set1_ps(static_cast<float>(here));
  const __m256d from = _mm256_set1_pd(here);
  const __m256d floor = _mm256_set1_pd(cheapest);
  std::size_t k = kMinMatch;
  for (; segment != last; ++segment) {
    const double* row = table.Row(segment->distanceSymbol);
    const float* lower = table.LowerRow(segment->distanceSymbol);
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

// Sixteen lengths at a time, the last few of a segment under a mask. A first look in single
// precision: a float no greater than the length's cost (the row's lower bound plus the position's
// cost, rounded down) that is not below the target's cost shows the length can't win, since its
// true cost, the double sum, is no smaller. Only sixteen where some length may win are relaxed,
// eight at a time, in the library's double arithmetic; only the winners are stored.
[[gnu::target("avx512f,avx512vl,avx512bw,avx512dq")]] void RelaxAvx512(
    float* target, std::uint16_t* length, const CostTable& table, const Segment* segment,
    const Segment* last, double here, double cheapest) {
  const __m512d from = _mm512_set1_pd(here);
  const __m512d floor = _mm512_set1_pd(cheapest);
  // `here` is a position's cost, a float.
  const __m512 fromLow = _mm512_set1_ps(static_cast<float>(here));
  std::size_t k = kMinMatch;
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

RelaxFunction RelaxFor(VectorCode code) {
  switch (code) {
#if defined(__x86_64__) && defined(__GNUC__)
    case VectorCode::kAvx2:
      return RelaxAvx2;
    case VectorCode::kAvx512:
      return RelaxAvx512;
#endif
    default:
      return RelaxBaseline;
  }
}

}  // namespace

void CostTable::Build(const PelagorSymbolStats& stats) {
  const double* ll = PelagorLiteralLengthBits(&stats);
  const double* d = PelagorDistanceBits(&stats);
  literal_ = ll;
  for (int dsym = 0; dsym < kDistanceSymbols; ++dsym) {
    const int dbits = ZopfliGetDistSymbolExtraBits(dsym);
    double* row = &match_[dsym][0];
    for (std::size_t k = kMinMatch; k <= kMaxMatch; ++k) {
      const int lk = static_cast<int>(k);
      row[k] = ZopfliGetLengthExtraBits(lk) + dbits + ll[ZopfliGetLengthSymbol(lk)] + d[dsym];
      // Rounded to the nearer float, then one step down where that was up.
      float lower = static_cast<float>(row[k]);
      if (static_cast<double>(lower) > row[k]) lower = std::nextafter(lower, -HUGE_VALF);
      lower_[dsym][k] = lower;
    }
  }
  // GetCostModelMinCost: the cheapest length at distance 1, the cheapest distance symbol at
  // length 3 (first of equals), and the cost of the two together.
  double best = kLargeFloat;
  std::size_t bestLength = 0;
  for (std::size_t k = kMinMatch; k <= kMaxMatch; ++k) {
    if (match_[0][k] < best) {
      best = match_[0][k];
      bestLength = k;
    }
  }
  best = kLargeFloat;
  int bestSymbol = 0;
  for (int dsym = 0; dsym < kDistanceSymbols; ++dsym) {
    if (match_[dsym][kMinMatch] < best) {
      best = match_[dsym][kMinMatch];
      bestSymbol = dsym;
    }
  }
  minimum_ = match_[bestSymbol][bestLength];
}

void ShortestPath::Aim(const unsigned char* in, std::size_t instart, std::size_t inend,
                       const BlockMatches& matches) {
  in_ = in;
  instart_ = instart;
  size_ = inend - instart;
  matches_ = &matches;
  // Every run writes each entry before it reads it.
  costs_.resize(size_ + 1);
  lengths_.resize(size_ + 1);
}

void ShortestPath::Run(const CostTable& table, ReusableLZ77Store& out) {
  if (size_ == 0) return;
  BestLengths(table);
  Follow(out);
}

// The library's long-repetition shortcut applies at j: deep inside a run of one byte (more than
// 2 × 258 bytes equal to the byte at j follow it, and more than 258 follow the byte 258 before
// it), not near the block's ends.
bool ShortestPath::InLongRepetition(std::size_t j) const {
  return j > kMaxMatch + 1 && j + kMaxMatch * 2 + 1 < size_ && matches_->runs[j] > kMaxMatch * 2 &&
         matches_->runs[j - kMaxMatch] > kMaxMatch;
}

void ShortestPath::BestLengths(const CostTable& table) {
  float* costs = costs_.data();
  std::uint16_t* lengths = lengths_.data();
  std::fill(costs + 1, costs + size_ + 1, static_cast<float>(kLargeFloat));
  costs[0] = 0;
  lengths[0] = 0;
  const RelaxFunction relax = RelaxFor(CurrentVectorCode());
  const double minimum = table.Minimum();
  const double repetition = table.Row(0)[kMaxMatch];  // the cost of length 258 at distance 1
  const unsigned char* block = in_ + instart_;
  for (std::size_t j = 0; j < size_; ++j) {
    if (InLongRepetition(j)) {
      // Each of the positions j + 258 to j + 515 is reached from the one 258 before it by one
      // match of 258 at distance 1, whatever it cost before; the search goes on at j + 258.
      for (std::size_t from = j; from < j + kMaxMatch; ++from) {
        costs[from + kMaxMatch] = static_cast<float>(costs[from] + repetition);
        lengths[from + kMaxMatch] = kMaxMatch;
      }
      j += kMaxMatch;
    }
    const double here = costs[j];
    const double literal = table.Literal(block[j]) + here;
    if (literal < costs[j + 1]) {
      costs[j + 1] = static_cast<float>(literal);
      lengths[j + 1] = 1;
    }
    const double cheapest = minimum + here;  // no match from here costs less
    const Segment* segments = matches_->segments.data();
    relax(costs + j, lengths + j, table, segments + matches_->first[j],
          segments + matches_->first[j + 1], here, cheapest);
  }
}

// Walks the lengths back from the end and stores the path's symbols from the start.
void ShortestPath::Follow(ReusableLZ77Store& out) {
  path_.clear();
  for (std::size_t index = size_; index != 0; index -= lengths_[index]) {
    path_.push_back(lengths_[index]);
  }
  std::size_t j = 0;
  for (auto step = path_.rbegin(); step != path_.rend(); ++step) {
    const std::size_t length = *step;
    const std::size_t pos = instart_ + j;
    if (length >= kMinMatch) {
      out.Append(static_cast<unsigned short>(length), matches_->DistanceFor(j, length), pos);
      j += length;
    } else {
      out.Append(in_[pos], 0, pos);
      ++j;
    }
  }
}
