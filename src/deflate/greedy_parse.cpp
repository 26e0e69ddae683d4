// The library's greedy parse: run by the library itself, and step for step from the block's
// matches, each position's longest match and its distance taken from them: they are what the
// library's search returns there, as the walk skips no hashing (a length below 3, which the matches
// don't keep, leads to a literal either way).
#include "deflate/greedy_parse.h"

#include "deflate/zopfli/handles.h"

namespace {

// GetLengthScore: a match farther than 1024 counts one byte less.
int Score(std::size_t length, std::size_t distance) {
  return static_cast<int>(distance > 1024 ? length - 1 : length);
}

}  // namespace

void GreedyParse(const ZopfliOptions& options, const unsigned char* in, std::size_t instart,
                 std::size_t inend, ZopfliLZ77Store& store) {
  const HashHandle hash = NewHash();
  ZopfliBlockState state;
  ZopfliInitBlockState(&options, instart, inend, 0, &state);
  ZopfliLZ77Greedy(&state, in, instart, inend, &store, hash.get());
  ZopfliCleanBlockState(&state);
}

void GreedyParseFromMatches(const unsigned char* in, std::size_t instart, std::size_t inend,
                            const MatchesView& matches, ReusableLZ77Store& store) {
  constexpr std::size_t kMinMatch = ZOPFLI_MIN_MATCH;
  constexpr std::size_t kMaxMatch = ZOPFLI_MAX_MATCH;
  // The match found at the position before, held back in case this one is longer (lazy matching).
  bool available = false;
  std::size_t heldLength = 0;
  std::size_t heldDistance = 0;
  for (std::size_t i = instart; i < inend; ++i) {
    const std::size_t length = matches.LongestMatch(i - instart);
    const std::size_t distance = matches.LongestDistance(i - instart);
    const int score = Score(length, distance);
    if (available) {
      available = false;
      if (score > Score(heldLength, heldDistance) + 1) {
        store.Append(in[i - 1], 0, i - 1);
        if (score >= static_cast<int>(kMinMatch) && length < kMaxMatch) {
          available = true;
          heldLength = length;
          heldDistance = distance;
          continue;
        }
      } else {
        store.Append(static_cast<unsigned short>(heldLength),
                     static_cast<unsigned short>(heldDistance), i - 1);
        i += heldLength - 2;
        continue;
      }
    } else if (score >= static_cast<int>(kMinMatch) && length < kMaxMatch) {
      available = true;
      heldLength = length;
      heldDistance = distance;
      continue;
    }
    if (score >= static_cast<int>(kMinMatch)) {
      store.Append(static_cast<unsigned short>(length), static_cast<unsigned short>(distance), i);
      i += length - 1;
    } else {
      store.Append(in[i], 0, i);
    }
  }
}
