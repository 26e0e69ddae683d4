// The match search's pass over candidates that change nothing (vector_loops.h) for AVX-512: four
// bytes of sixteen candidates gathered at once and compared with the position's, then the
// fingerprints of those whose four bytes are equal, and their second hash values (read in the
// list's order, not gathered) with its own while the walk may still switch; a run of candidates the
// walk passes over without looking at their bytes (SeenCandidates) is counted whole.
#if defined(__x86_64__) && defined(__GNUC__)

#include <immintrin.h>

#include <bit>

#include "deflate/vector_loops.h"

namespace {

template <bool kMayStillSwitch>
[[gnu::target("avx512f,avx512vl,avx512bw,avx512dq")]] std::uint32_t SixteenCandidates(
    const unsigned char* at, const Fingerprints& fingerprints, const std::uint16_t* seconds,
    const std::uint32_t* list, std::uint32_t index, std::uint32_t count, std::uint32_t wanted,
    std::uint16_t second, const SeenCandidates* seen) {
  const __m512i wantedBytes = _mm512_set1_epi32(static_cast<int>(wanted));
  const __m512i wantedPrint = _mm512_set1_epi32(static_cast<int>(fingerprints.wanted));
  const __m512i power = _mm512_set1_epi32(static_cast<int>(fingerprints.power));
  const __m512i length = _mm512_set1_epi32(static_cast<int>(fingerprints.length));
  const __m512i lowHalves = _mm512_set1_epi32(0xFFFF);
  const __m512i wantedHash = _mm512_set1_epi32(second);
  const __m512i none = _mm512_setzero_si512();
  constexpr __mmask16 kAll = 0xFFFF;
  std::uint32_t passed = 0;
  while (count - passed >= 16) {
    if (const std::uint32_t run =
            seen != nullptr ? seen->RunFrom(list, index - passed - 1, count - passed) : 0;
        run != 0) {
      passed += run;
      continue;
    }
    // Lane 15 is the nearest of the sixteen.
    const __m512i candidates = _mm512_loadu_si512(list + index - passed - 16);
    __mmask16 events = _mm512_cmpeq_epi32_mask(
        _mm512_mask_i32gather_epi32(none, kAll, candidates, at, 1), wantedBytes);
    if (events != 0 && fingerprints.prefix != nullptr) {  // the fingerprints of only those
      // Each gather reads two prefixes from the candidate's own: the low one is the candidate's.
      const __m512i from =
          _mm512_mask_i32gather_epi32(none, events, candidates, fingerprints.prefix, 2);
      const __m512i to = _mm512_mask_i32gather_epi32(
          none, events, _mm512_add_epi32(candidates, length), fingerprints.prefix, 2);
      const __m512i print =
          _mm512_and_si512(_mm512_sub_epi32(to, _mm512_mullo_epi32(from, power)), lowHalves);
      events = _mm512_mask_cmpeq_epi32_mask(events, print, wantedPrint);
    }
    if constexpr (kMayStillSwitch) {
      const __m512i hashes = _mm512_maskz_cvtepu16_epi32(
          kAll,
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(seconds + index - passed - 16)));
      events |= _mm512_cmpeq_epi32_mask(hashes, wantedHash);
    }
    if (events != 0) {
      return passed +
             static_cast<std::uint32_t>(std::countl_zero(static_cast<std::uint16_t>(events)));
    }
    passed += 16;
  }
  return passed;
}

}  // namespace

[[gnu::target("avx512f,avx512vl,avx512bw,avx512dq")]] std::uint32_t SixteenCandidatesAvx512(
    bool mayStillSwitch, const unsigned char* at, const Fingerprints& fingerprints,
    const std::uint16_t* seconds, const std::uint32_t* list, std::uint32_t index,
    std::uint32_t count, std::uint32_t wanted, std::uint16_t second, const SeenCandidates* seen) {
  return mayStillSwitch ? SixteenCandidates<true>(at, fingerprints, seconds, list, index, count,
                                                  wanted, second, seen)
                        : SixteenCandidates<false>(at, fingerprints, seconds, list, index, count,
                                                   wanted, second, seen);
}

#endif
