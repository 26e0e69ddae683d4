// The inner loops that are compiled once per vector code (vector_code.h): the plain one in its
// algorithm's own file, the wider ones in files named for their instruction set
// (shortest_path_avx2.cpp, shortest_path_avx512.cpp, match_search_avx512.cpp). Every variant
// gives the plain loop's results exactly; only how many values go at once differs. Which one runs
// is chosen in one place, vector_code.cpp.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "deflate/vector_code.h"

class CostTable;
struct ForwardSearch;

// The shortest path's forward search over one block (ForEachPosition in shortest_path.h), each
// position's lengths relaxed by the loop of one vector code: each length in a position's segments
// is reached from the position at its cost plus the length's cost under the table (the row of its
// segment's distance symbol); where that is below its target's cost and the target costs more than
// the position plus the table's minimum, the target gets the new cost and the length. The wider
// variants rule out lengths with the table's lower bound first (CostTable::LowerRow). The whole
// loop over positions is compiled per vector code, so that each position's relaxation is inlined
// into it rather than called.
using BestLengthsFunction = void (*)(const ForwardSearch& search, const CostTable& table);
void BestLengthsBaseline(const ForwardSearch& search, const CostTable& table);
void BestLengthsAvx2(const ForwardSearch& search, const CostTable& table);
void BestLengthsAvx512(const ForwardSearch& search, const CostTable& table);
// The forward search compiled for `code`.
BestLengthsFunction BestLengthsFor(VectorCode code);

// The fingerprint of the `length` bytes from position c, from the prefix fingerprints of the
// bytes they lie in (prefix[i + 1] = prefix[i] · kFingerprintBase + byte i, modulo 2^16):
// prefix[c + length] − prefix[c] · power, modulo 2^16, where power = kFingerprintBase^length.
// Equal bytes give equal fingerprints; the search compares bytes wherever fingerprints are equal.
struct Fingerprints {
  const std::uint16_t* prefix;  // null: no fingerprints compared
  std::uint32_t length;
  std::uint32_t power;
  std::uint32_t wanted;  // the position's own

  std::uint32_t Of(std::uint32_t c) const {
    return (prefix[c + length] - prefix[c] * power) & 0xFFFF;
  }
};
inline constexpr std::uint32_t kFingerprintBase = 0x9E37;

// The candidates a walk passes over a run at a time without looking at their bytes (the match
// search's candidates c + 1 where the search one position earlier saw c, with its own byte: c + 1
// shares one byte less with the position than c did with that one, so can't beat that search's
// best length less one). They are the positions p in (above, upTo] with the position's key before
// them (KeyBefore: the byte and second hash value before p). runs[place] counts the places just
// below `place` in the list whose positions have the same key before them as its own (at most
// 65535).
struct SeenCandidates {
  // Runs shorter than a step of the widest pass are looked at rather than counted.
  static constexpr std::uint32_t kShortestRun = 16;

  // The byte and second hash value (15 bits) before p, in one number; 0 for the first position,
  // which has none.
  static std::uint32_t KeyBefore(const unsigned char* bytes, const std::uint16_t* hash2,
                                 std::uint32_t p) {
    return p == 0 ? 0 : static_cast<std::uint32_t>(bytes[p - 1]) << 15 | hash2[p - 1];
  }

  const std::uint16_t* runs;
  const unsigned char* bytes;
  const std::uint16_t* hash2;
  std::uint32_t key;  // the position's own KeyBefore
  std::uint32_t above;
  std::uint32_t upTo;

  // How many of the candidates of `list` (the one `runs` counts over) from list[place] down, at
  // most `most`, are passed over: none unless list[place] is, with a run of at least
  // kShortestRun, and `most` is that many.
  std::uint32_t RunFrom(const std::uint32_t* list, std::uint32_t place, std::uint32_t most) const {
    if (most < kShortestRun || runs[place] + 1u < kShortestRun) return 0;
    const std::uint32_t p = list[place];
    if (p <= above || p > upTo || KeyBefore(bytes, hash2, p) != key) return 0;
    const std::uint32_t run = std::min(runs[place] + 1u, most);
    const std::uint32_t* last = list + place + 1 - run;
    if (*last > above) return run;
    // The search one position earlier stopped within the run.
    return static_cast<std::uint32_t>(list + place + 1 -
                                      std::upper_bound(last, list + place, above));
  }
};

// The match search's pass over candidates that change nothing (match_search.cpp,
// PieceSearch::CandidatesThatDiffer with four bytes), sixteen at a time: of the first `count`
// candidates from list[index - 1] down, how many pass (four bytes at `at` + candidate differ from
// `wanted` or the fingerprint of its bytes from `fingerprints.wanted`, and, when the walk may still
// switch, the second hash value, seconds[place] for list[place], differs from `second`; or `seen`,
// unless null, passes it over), stopping at one that doesn't or where fewer than sixteen are left
// (which the caller looks at one by one).
std::uint32_t SixteenCandidatesAvx512(bool mayStillSwitch, const unsigned char* at,
                                      const Fingerprints& fingerprints,
                                      const std::uint16_t* seconds, const std::uint32_t* list,
                                      std::uint32_t index, std::uint32_t count,
                                      std::uint32_t wanted, std::uint16_t second,
                                      const SeenCandidates* seen);
// Whether the match search passes candidates sixteen at a time under `code`.
bool PassesSixteenCandidates(VectorCode code);

// The plain relaxation of lengths k to end with the costs in `row`, without a branch per length
// so that the compiler can do several at once (a length that doesn't win stores what was there):
// the plain loop's whole work, and the wider loops' for a segment's last few lengths.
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
