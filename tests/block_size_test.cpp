// The block sizes must be the library's, double for double: the splitter, the optimal parse and
// the choice between two splittings compare them, so one bit of difference can change the output.
// The library's own ZopfliCalculateBlockSizeAutoType and CalculateTreeSize are the reference, on
// the greedy parse of every input of the deflate table and on code lengths of every shape.
#include "deflate/block_size.h"

#include <gtest/gtest.h>

#include <random>

#include "deflate/greedy_parse.h"
#include "tests/deflate_inputs.h"

using namespace deflate_inputs;

namespace {

// A parse of the library's own, cleaned up with the test.
struct Parse {
  explicit Parse(const unsigned char* data) { ZopfliInitLZ77Store(data, &store); }
  ~Parse() { ZopfliCleanLZ77Store(&store); }
  ZopfliLZ77Store store;
};

class BlockSizeTest : public testing::TestWithParam<NamedInput> {};

}  // namespace

TEST_P(BlockSizeTest, EveryRangeOfTheParseCostsWhatTheLibrarySays) {
  const Bytes input = GetParam().make();
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  Parse parse(input.data());
  const ZopfliLZ77Store& store = parse.store;
  GreedyParse(options, input.data(), 0, input.size(), parse.store);
  const std::size_t size = store.size;
  // Ranges of many lengths, the small ones priced symbol by symbol by the library included.
  std::mt19937 random(7);
  for (int k = 0; k < 60 && size > 0; ++k) {
    std::size_t lstart = random() % size, lend = lstart + 1 + random() % (size - lstart);
    if (k == 0) lstart = 0, lend = size;
    EXPECT_EQ(BlockSizeAutoType(store, lstart, lend),
              ZopfliCalculateBlockSizeAutoType(&store, lstart, lend))
        << lstart << ".." << lend;
    EXPECT_EQ(BlockSize(store, lstart, lend, 2), ZopfliCalculateBlockSize(&store, lstart, lend, 2));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, BlockSizeTest, testing::ValuesIn(OracleTable()),
                         [](const testing::TestParamInfo<NamedInput>& info) {
                           return info.param.name;
                         });

// Code lengths with long runs of zeros and of one length, short runs, and trailing zeros that the
// encoding trims, where the eight run-length choices differ.
TEST(TreeSizeTest, EqualsTheLibrarysOverLengthsOfEveryShape) {
  std::mt19937 random(11);
  for (int k = 0; k < 4000; ++k) {
    unsigned ll[ZOPFLI_NUM_LL] = {}, d[ZOPFLI_NUM_D] = {};
    const unsigned runLimit = 1 + random() % 160;
    const unsigned spread = 1 + random() % 15;
    for (unsigned* lengths : {ll, d}) {
      const unsigned n = lengths == ll ? ZOPFLI_NUM_LL : ZOPFLI_NUM_D;
      for (unsigned i = 0; i < n;) {
        const unsigned value = random() % 3 == 0 ? 0 : random() % (spread + 1);
        for (unsigned run = 1 + random() % runLimit; run > 0 && i < n; --run) lengths[i++] = value;
      }
    }
    ASSERT_EQ(TreeSize(ll, d), PelagorLibraryTreeSize(ll, d)) << "case " << k;
  }
}
