// The block splitter must choose the library's split points: ZopfliBlockSplitLZ77's on a parse,
// ZopfliBlockSplit's on a block of input, whatever the limit on blocks and however many workers
// price its probes.
#include "deflate/block_split.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "deflate/match_search.h"
#include "deflate/optimal_parse.h"
#include "support/thread_pool.h"
#include "tests/deflate_inputs.h"
#include "tests/table_case.h"

using namespace deflate_inputs;

namespace {

struct Case {
  std::string name;
  Bytes (*input)();
  std::size_t maxblocks = 15;  // the product's limit; 0: none
  unsigned workers = 0;        // 0: the machine's
  std::size_t instart = 0;     // where the block starts in the input
};
using table::PrintTo;

std::vector<std::size_t> Taken(std::size_t* points, std::size_t count) {
  std::vector<std::size_t> taken(points, points + count);
  std::free(points);
  return taken;
}

// ZopfliBlockSplit's points for the block [instart, in.size()).
std::vector<std::size_t> LibrarysSplit(const ZopfliOptions& options, const Bytes& in,
                                       std::size_t instart) {
  std::size_t* points = nullptr;
  std::size_t count = 0;
  ZopfliBlockSplit(&options, in.data(), instart, in.size(), options.blocksplittingmax, &points,
                   &count);
  return Taken(points, count);
}

// SplitBlock's points for the same block, made from its matches.
std::vector<std::size_t> OurSplit(const ZopfliOptions& options, const Bytes& in,
                                  std::size_t instart) {
  BlockMatches matches;
  FindMatches(in.data(), instart, in.size(), matches);
  return SplitBlock(options, in.data(), instart, in.size(), matches);
}

class BlockSplit : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(BlockSplit, ChoosesTheLibrarysSplitPoints) {
  const Case& c = GetParam();
  SetWorkerCount(c.workers);
  const Bytes in = c.input();
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  options.blocksplittingmax = static_cast<int>(c.maxblocks);

  EXPECT_EQ(OurSplit(options, in, c.instart), LibrarysSplit(options, in, c.instart));

  // On the parse the optimal parse makes of the whole input, as the second split attempt sees.
  ReusableLZ77Store parse(in.data(), 0);
  FixedTreeParseAhead fixedTreeParse;
  ASSERT_TRUE(BlockParser().Parse(options, in.data(), 0, in.size(), parse, fixedTreeParse));
  std::size_t* points = nullptr;
  std::size_t count = 0;
  ZopfliBlockSplitLZ77(&options, &parse.get(), c.maxblocks, &points, &count);
  EXPECT_EQ(SplitLZ77(parse.get(), c.maxblocks), Taken(points, count));
  SetWorkerCount(0);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BlockSplit,
    testing::Values(
        Case{.name = "Empty", .input = [] { return Bytes{}; }},
        Case{.name = "TooShortToSplit", .input = [] { return Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}; }},
        // Fewer than 1024 symbols: every point is priced.
        Case{.name = "FewSymbols", .input = [] { return Picture(Format(60, 12, 8, 2), 1); }},
        Case{.name = "PictureAndNoise",
             .input =
                 [] {
                   Bytes in = Picture(60000, 2);
                   Append(in, Noise(20000, 3));
                   Append(in, Picture(Format(200, 100, 8, 0), 4));
                   return in;
                 }},
        Case{.name = "RunsOfOneByte", .input = RunsOfOneByte},
        Case{.name = "ThreeBlocksAtMost", .input = RunsOfOneByte, .maxblocks = 3},
        Case{.name = "NoLimitOnBlocks", .input = RunsOfOneByte, .maxblocks = 0},
        Case{.name = "BlockAfterOthers", .input = RunsOfOneByte, .instart = 40000},
        Case{.name = "OneWorker", .input = RunsOfOneByte, .workers = 1},
        Case{.name = "SevenWorkers", .input = RunsOfOneByte, .workers = 7}),
    table::CaseName());

// Small pictures of many widths, some followed by noise: where the splitter picks the largest
// block still worth trying, the library counts the last block one symbol short, and some of these
// turn on it.
TEST(BlockSplit, ChoosesTheLibrarysSplitPointsOnSmallPictures) {
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  for (std::uint32_t s = 0; s < 16; ++s) {
    Bytes in = Picture(Format(20 + 7 * s, 40, 8, 2), s);
    if (s % 3 == 0) Append(in, Noise(3000, s));
    SCOPED_TRACE("picture " + std::to_string(s));
    EXPECT_EQ(OurSplit(options, in, 0), LibrarysSplit(options, in, 0));
  }
}
