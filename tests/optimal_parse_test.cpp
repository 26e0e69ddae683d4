// A block's optimal parse must be the library's, symbol for symbol: the oracle is
// ZopfliLZ77Optimal (the library's squeeze.c, compiled into the bridge) on the same block. Many
// small blocks of few byte values, where the parse's statistics settle within the first runs and
// runs are made again with costs seen before, and where runs' costs differ in one alphabet only.
#include "deflate/optimal_parse.h"

#include <gtest/gtest.h>

#include <random>

#include "deflate/zopfli/handles.h"
#include "tests/deflate_inputs.h"
#include "tests/lz77_symbols.h"

extern "C" {
#include <zopfli/squeeze.h>
}

using namespace deflate_inputs;

namespace {

// Bytes from an alphabet of `letters` values, in pieces that repeat an earlier stretch now and
// then, so that matches of a few lengths and distances mix with literals.
Bytes FewLetters(std::mt19937& random, std::size_t size, unsigned letters) {
  Bytes bytes;
  while (bytes.size() < size) {
    if (bytes.size() > 8 && random() % 3 == 0) {
      const std::size_t from = random() % (bytes.size() - 4);
      const std::size_t length = 3 + random() % 12;
      for (std::size_t i = 0; i < length && from + i < bytes.size(); ++i) {
        bytes.push_back(bytes[from + i]);
      }
    } else {
      bytes.push_back(static_cast<std::uint8_t>('a' + random() % letters));
    }
  }
  bytes.resize(size);
  return bytes;
}

// The library's optimal parse of the whole of `in` (ZopfliLZ77Optimal) or, with `fixedTree`, its
// parse under the fixed tree's costs (ZopfliLZ77OptimalFixed), each with a fresh block state.
LZ77Symbols LibrarysParse(const ZopfliOptions& options, const Bytes& in, bool fixedTree = false) {
  LZ77Store library(in.data());
  ZopfliBlockState state;
  ZopfliInitBlockState(&options, 0, in.size(), 1, &state);
  if (fixedTree) {
    ZopfliLZ77OptimalFixed(&state, in.data(), 0, in.size(), &library.get());
  } else {
    ZopfliLZ77Optimal(&state, in.data(), 0, in.size(), options.numiterations, &library.get());
  }
  ZopfliCleanBlockState(&state);
  return SymbolsOf(library.get());
}

// Our optimal parse of the whole of `in`, by `parser`, with the fixed tree's parse it makes.
LZ77Symbols OurParse(BlockParser& parser, const ZopfliOptions& options, const Bytes& in,
                     FixedTreeParseAhead& fixedTreeParse) {
  ReusableLZ77Store ours(in.data(), 0);
  EXPECT_TRUE(parser.Parse(options, in.data(), 0, in.size(), ours, fixedTreeParse));
  return SymbolsOf(ours.get());
}

}  // namespace

TEST(OptimalParse, IsTheLibrarysOnManySmallBlocks) {
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  std::mt19937 random(17);
  BlockParser parser;
  for (int k = 0; k < 240; ++k) {
    const std::size_t size = 40 + random() % 2000;
    const Bytes in = k % 3 == 0
                         ? Picture(Format(8 + random() % 40, 4 + random() % 20,
                                          static_cast<std::uint8_t>(1u << (random() % 4)), 0),
                                   static_cast<std::uint32_t>(k))
                         : FewLetters(random, size, 2 + random() % 6);
    FixedTreeParseAhead fixedTreeParse;
    ASSERT_TRUE(OurParse(parser, options, in, fixedTreeParse) == LibrarysParse(options, in))
        << "block " << k << ", " << in.size() << " bytes";

    // Under 1000 symbols, the writer prices every block on the fixed tree's own parse too: made
    // here from the same matches, after the runs, it is the library's.
    ASSERT_EQ(fixedTreeParse.inend - fixedTreeParse.instart, in.size()) << "block " << k;
    ReusableLZ77Store oursFixed(in.data(), 0);
    fixedTreeParse.symbols.AppendTo(oursFixed, 0);
    ASSERT_TRUE(SymbolsOf(oursFixed.get()) == LibrarysParse(options, in, true))
        << "block " << k << ", the fixed tree's parse";
  }
}

// The library's shortcut through a long run of one byte begins 258 bytes into the run, once 517
// more follow: a run of zeros just long enough for it, or longer, after a few bytes of noise,
// where beginning one position late changes the parse.
TEST(OptimalParse, IsTheLibrarysWhereTheLongRepetitionShortcutBegins) {
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  BlockParser parser;
  for (const std::size_t before : {2, 3, 261}) {
    for (const std::size_t run : {776, 777, 1059}) {
      Bytes in = Noise(before, 7);
      in.insert(in.end(), run, 0);
      Append(in, Noise(300, 11));
      FixedTreeParseAhead fixedTreeParse;
      EXPECT_TRUE(OurParse(parser, options, in, fixedTreeParse) == LibrarysParse(options, in))
          << before << " bytes, then a run of " << run;
    }
  }
}
