// The match search must give, at every position of a block, what the library's own
// ZopfliFindLongestMatch gives there in a pass over the block (hash warmed up on the window
// before it, no cache): the longest length, its distance, and the nearest distance of every
// shorter length from 3.
#include "deflate/match_search.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "deflate/greedy_parse.h"
#include "deflate/vector_code.h"
#include "deflate/zopfli/handles.h"
#include "support/thread_pool.h"
#include "tests/deflate_inputs.h"
#include "tests/table_case.h"

using namespace deflate_inputs;

namespace {

struct Case {
  std::string name;
  Bytes (*input)();
  std::size_t instart = 0;  // the block within the input
  std::size_t inend = 0;    // 0: the input's end
  unsigned workers = 0;     // searched side by side in as many shares as workers (0: the machine's)
};
using table::PrintTo;

// Compares `matches` at each position of [instart, inend) with the library's search there,
// stopping at the first difference.
void ExpectLibrarysMatches(const Bytes& in, std::size_t instart, std::size_t inend,
                           const MatchesView& matches) {
  const HashHandle hash = NewHash();
  ZopfliResetHash(ZOPFLI_WINDOW_SIZE, hash.get());
  const std::size_t windowStart = instart > ZOPFLI_WINDOW_SIZE ? instart - ZOPFLI_WINDOW_SIZE : 0;
  if (instart < inend) ZopfliWarmupHash(in.data(), windowStart, inend, hash.get());
  for (std::size_t i = windowStart; i < instart; ++i) {
    ZopfliUpdateHash(in.data(), i, inend, hash.get());
  }
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  ZopfliBlockState state;
  ZopfliInitBlockState(&options, instart, inend, 0, &state);
  std::array<unsigned short, ZOPFLI_MAX_MATCH + 1> sublen{};
  for (std::size_t i = instart; i < inend; ++i) {
    ZopfliUpdateHash(in.data(), i, inend, hash.get());
    unsigned short distance = 0;
    unsigned short length = 0;
    ZopfliFindLongestMatch(&state, hash.get(), in.data(), i, inend, ZOPFLI_MAX_MATCH, sublen.data(),
                           &distance, &length);
    const std::size_t j = i - instart;
    const bool isMatch = length >= ZOPFLI_MIN_MATCH;
    ASSERT_EQ(matches.LongestMatch(j), isMatch ? length : 0) << "at " << i;
    ASSERT_EQ(matches.LongestDistance(j), isMatch ? distance : 0) << "at " << i;
    for (std::size_t k = ZOPFLI_MIN_MATCH; k <= matches.LongestMatch(j); ++k) {
      ASSERT_EQ(matches.DistanceFor(j, k), sublen[k]) << "length " << k << " at " << i;
    }
  }
  ZopfliCleanBlockState(&state);
}

class MatchSearch : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(MatchSearch, FindsTheLibrarysMatchesAtEveryPosition) {
  const Case& c = GetParam();
  SetWorkerCount(c.workers);
  const Bytes in = c.input();
  // The walk in every vector code this processor runs (vector_code.h).
  for (const VectorCode code : {VectorCode::kBaseline, VectorCode::kAvx2, VectorCode::kAvx512}) {
    if (!UseVectorCode(code)) continue;
    SCOPED_TRACE(static_cast<int>(code));
    const std::size_t inend = c.inend == 0 ? in.size() : c.inend;
    BlockMatches matches;
    FindMatches(in.data(), c.instart, inend, matches);
    ExpectLibrarysMatches(in, c.instart, inend, matches);
    if (HasFatalFailure()) break;
  }
  ASSERT_TRUE(UseVectorCode(WidestVectorCode()));
  SetWorkerCount(0);
}

// The greedy parse made from the block's matches is the library's, symbol for symbol.
TEST_P(MatchSearch, MakeTheLibrarysGreedyParse) {
  const Case& c = GetParam();
  SetWorkerCount(c.workers);
  const Bytes in = c.input();
  const std::size_t inend = c.inend == 0 ? in.size() : c.inend;
  BlockMatches matches;
  FindMatches(in.data(), c.instart, inend, matches);
  ReusableLZ77Store ours(in.data(), 0);
  GreedyParseFromMatches(in.data(), c.instart, inend, matches, ours);
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  LZ77Store library(in.data());
  GreedyParse(options, in.data(), c.instart, inend, library.get());
  SetWorkerCount(0);
  const ZopfliLZ77Store& a = ours.get();
  const ZopfliLZ77Store& b = library.get();
  ASSERT_EQ(a.size, b.size);
  for (std::size_t i = 0; i < a.size; ++i) {
    ASSERT_EQ(a.litlens[i], b.litlens[i]) << "symbol " << i;
    ASSERT_EQ(a.dists[i], b.dists[i]) << "symbol " << i;
    ASSERT_EQ(a.pos[i], b.pos[i]) << "symbol " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, MatchSearch,
    testing::Values(Case{.name = "Empty", .input = [] { return Bytes{}; }},
                    Case{.name = "ThreeBytes",
                         .input =
                             [] {
                               return Bytes{7, 7, 7};
                             }},
                    Case{.name = "Picture", .input = [] { return Picture(200000, 1); }},
                    Case{.name = "Palette",
                         .input = [] { return Picture(Format(400, 300, 4, 3), 23); }},
                    Case{.name = "Noise", .input = [] { return Noise(70000, 2); }},
                    Case{.name = "RunsOfOneByte", .input = RunsOfOneByte},
                    Case{.name = "DistancesBeyondTheCache", .input = DistancesBeyondTheCache},
                    Case{.name = "ChainsLongerThanTheSearch",
                         .input = [] { return ChainsLongerThanTheSearch(45000, 3); }},
                    Case{.name = "LongMatchAtTheSearchLimit", .input = LongMatchAtTheSearchLimit},
                    Case{.name = "LongMatchOnlyTheSecondHashReaches",
                         .input = LongMatchOnlyTheSecondHashReaches},
                    Case{.name = "SwitchAtACandidateThatBeatsNothing",
                         .input = SwitchAtACandidateThatBeatsNothing},
                    Case{.name = "SwitchWhenTheBestLengthEqualsTheRun",
                         .input = SwitchWhenTheBestLengthEqualsTheRun},
                    Case{.name = "MatchesAtTheWindowsEdge", .input = MatchesAtTheWindowsEdge},
                    Case{.name = "SearchOneByteAfterAMatchAtTheLimit",
                         .input = SearchOneByteAfterAMatchAtTheLimit},
                    Case{.name = "SearchOneByteAfterCandidatesWithAnotherByte",
                         .input = SearchOneByteAfterCandidatesWithAnotherByte},
                    Case{.name = "SearchOneByteAfterARunOfSeenCandidates",
                         .input = SearchOneByteAfterARunOfSeenCandidates},
                    // A block after others: its hash is warmed up on the window before it, and its
                    // matches stop at its own end (a run crossing it is cut there).
                    Case{.name = "BlockInsideItsInput",
                         .input = RunsOfOneByte,
                         .instart = 50000,
                         .inend = 110000},
                    // Pieces searched side by side, each warmed up on the window before it.
                    Case{.name = "InFourPieces",
                         .input = [] { return Picture(300000, 4); },
                         .instart = 20000,
                         .workers = 4},
                    // A block too long for one piece's lists on one thread: pieces one after
                    // another, each warmed up on the window before it.
                    Case{.name = "InPiecesOneAfterAnother",
                         .input = [] { return Picture(600000, 5); },
                         .instart = 10000,
                         .workers = 1}),
    table::CaseName());

// A block cut from a longer stretch whose matches were found once takes them but for its end,
// searched again: the library's matches for the block on its own, wherever the block begins and
// ends, its end inside a long match or a run of one byte that goes on past it included.
TEST(MatchesOfBlock, AreTheLibrarysForTheBlockOnItsOwn) {
  Bytes in = Picture(30000, 6);
  const std::size_t runStart = in.size();
  in.insert(in.end(), 4000, 0x55);
  const std::size_t copyStart = in.size();
  Append(in, Bytes(in.begin() + 1000, in.begin() + 3000));
  Append(in, Picture(20000, 7));
  // Its last string opens with a run of 257 bytes whose searches switch to the second hash.
  const Bytes switches = SwitchWhenTheBestLengthEqualsTheRun();
  const struct {
    const char* name;
    const Bytes& in;
    std::size_t instart;
    std::size_t inend;
  } cuts[] = {
      {"EndInsideALongRun", in, 1000, runStart + 1500},
      {"EndJustBeforeARunEnds", in, runStart - 200, runStart + 3990},
      {"StartInsideARun", in, runStart + 700, in.size()},
      {"EndInsideACopy", in, runStart + 2000, copyStart + 1000},
      {"ShorterThanItsEndsSearch", in, runStart - 100, runStart + 50},
      {"InsidePictureData", in, 5000, 25000},
      {"EndInsideARunWhereSearchesSwitch", switches, 100, switches.size() - 400},
  };
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.name);
    BlockMatches stretchMatches;
    FindMatches(cut.in.data(), 0, cut.in.size(), stretchMatches);
    const StretchMatches stretch{stretchMatches, 0, cut.in.size()};
    BlockMatches own;
    const MatchesView matches =
        MatchesOfBlock(cut.in.data(), cut.instart, cut.inend, &stretch, own);
    ExpectLibrarysMatches(cut.in, cut.instart, cut.inend, matches);
  }
}
