// A block's type must be the one the library's writer picks, and the fixed tree's own parse the
// library's: the oracles are ZopfliLZ77OptimalFixed, symbol for symbol, and the bits the library's
// AddLZ77BlockAutoType writes for the same range of the same parse.
#include "deflate/block_type.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "deflate/greedy_parse.h"
#include "deflate/vector_code.h"
#include "deflate/zopfli/handles.h"
#include "tests/deflate_inputs.h"
#include "tests/lz77_symbols.h"
#include "tests/table_case.h"

extern "C" {
#include <zopfli/squeeze.h>
}

using namespace deflate_inputs;

namespace {

struct Case {
  std::string name;
  Bytes (*input)();
  std::size_t instart = 0;  // the block within the input
  std::size_t inend = 0;    // 0: the input's end
};
using table::PrintTo;

Bytes Text() {
  const std::string text = "a short text that the fixed tree suits, a short text";
  return Bytes(text.begin(), text.end());
}

struct Bits {
  std::vector<unsigned char> bytes;
  unsigned char endBit = 0;
  bool operator==(const Bits&) const = default;
};

// Runs one of the library's writers on an empty buffer.
template <typename Writer>
Bits Written(const Writer& write) {
  unsigned char* out = nullptr;
  std::size_t size = 0;
  unsigned char bit = 0;
  write(&bit, &out, &size);
  Bits bits{{out, out + size}, bit};
  std::free(out);
  return bits;
}

class BlockType : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(BlockType, FixedTreeParseIsTheLibrarys) {
  const Case& c = GetParam();
  const Bytes in = c.input();
  const std::size_t inend = c.inend == 0 ? in.size() : c.inend;
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  LZ77Store library(in.data());
  ZopfliBlockState state;
  ZopfliInitBlockState(&options, c.instart, inend, 1, &state);
  ZopfliLZ77OptimalFixed(&state, in.data(), c.instart, inend, &library.get());
  ZopfliCleanBlockState(&state);
  for (const VectorCode code : {VectorCode::kBaseline, VectorCode::kAvx2, VectorCode::kAvx512}) {
    if (!UseVectorCode(code)) continue;
    ReusableLZ77Store ours(in.data(), 0);
    FixedTreeParse(in.data(), c.instart, inend, ours);
    EXPECT_TRUE(SymbolsOf(ours.get()) == SymbolsOf(library.get()))
        << "vector code " << static_cast<int>(code);
  }
  ASSERT_TRUE(UseVectorCode(WidestVectorCode()));
}

// Over the whole parse of the input, its halves and a short range: the same bits as the
// library's writer, which makes the same choice and writes the same parse, whether the fixed
// tree's parses were made ahead or not.
TEST_P(BlockType, WritesWhatTheLibrarysWriterWrites) {
  const Case& c = GetParam();
  const Bytes in = c.input();
  const std::size_t inend = c.inend == 0 ? in.size() : c.inend;
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  LZ77Store parse(in.data());
  GreedyParse(options, in.data(), c.instart, inend, parse.get());
  const std::size_t n = parse.get().size;
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  for (const auto& range :
       {std::pair{std::size_t{0}, n}, {0, n / 2}, {n / 2, n}, {n / 3, n / 3 + 40}}) {
    if (range.first < range.second && range.second <= n) ranges.push_back(range);
  }
  // The fixed tree's parses of every range, made ahead: ranges that share a start or an end
  // each take their own.
  std::vector<FixedTreeParseAhead> ahead;
  for (const auto& [lstart, lend] : ranges) {
    FixedTreeParseAhead& made = ahead.emplace_back();
    made.instart = parse.get().pos[lstart];
    made.inend = made.instart + ZopfliLZ77GetByteRange(&parse.get(), lstart, lend);
    ReusableLZ77Store fixed(in.data(), 0);
    FixedTreeParse(in.data(), made.instart, made.inend, fixed);
    made.symbols.Assign(fixed.get());
  }
  for (const auto& range : ranges) {
    // Plain names, not a structured binding: the writers' lambdas capture them.
    const std::size_t lstart = range.first, lend = range.second;
    const Bits library = Written([&](unsigned char* bit, unsigned char** out, size_t* size) {
      PelagorWriteLZ77Block(&options, 1, &parse.get(), lstart, lend, bit, out, size);
    });
    for (const bool madeAhead : {false, true}) {
      ReusableLZ77Store fixedParse(in.data(), 0);
      const BlockChoice choice = madeAhead
                                     ? ChooseBlockType(parse.get(), lstart, lend, fixedParse, ahead)
                                     : ChooseBlockType(parse.get(), lstart, lend, fixedParse);
      const Bits ours = Written([&](unsigned char* bit, unsigned char** out, size_t* size) {
        PelagorWriteLZ77BlockOfType(&options, choice.btype, 1, choice.lz77, choice.lstart,
                                    choice.lend, bit, out, size);
      });
      EXPECT_TRUE(ours == library) << "symbols " << lstart << " to " << lend << ", type "
                                   << choice.btype << (madeAhead ? ", parses made ahead" : "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BlockType,
    testing::Values(
        // A parse under 1000 symbols: the library tries the fixed tree's parse for every block.
        Case{.name = "ShortText", .input = Text},
        Case{.name = "Picture", .input = [] { return Picture(Format(400, 300, 4, 3), 61); }},
        // Stored blocks, and a fixed tree nearly as good as a dynamic one: its parse is tried.
        Case{.name = "Noise", .input = [] { return Noise(40000, 62); }},
        Case{.name = "RunsOfOneByte", .input = RunsOfOneByte},
        Case{.name = "DistancesBeyondTheCache", .input = DistancesBeyondTheCache},
        // A block after others: its hash warmed up on the window before it.
        Case{.name = "BlockInsideItsInput",
             .input = [] { return Picture(200000, 63); },
             .instart = 70000,
             .inend = 150000}));
