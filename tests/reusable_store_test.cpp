// The reusable store must hold what the library's own store holds after the same appends, array
// for array, the cumulative histograms included, whether it grows on the way, starts with room
// to spare, or is cleared and filled again.
#include "deflate/reusable_store.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "deflate/zopfli/handles.h"

namespace {

struct Symbol {
  unsigned short litlen;
  unsigned short dist;  // 0: a literal
};

// `count` symbols: literals and matches of every length and distance the format has.
std::vector<Symbol> RandomSymbols(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<Symbol> symbols(count);
  for (Symbol& symbol : symbols) {
    if (random() % 3 == 0) {
      symbol = {static_cast<unsigned short>(random() % 256), 0};
    } else {
      symbol = {static_cast<unsigned short>(3 + random() % 256),
                static_cast<unsigned short>(1 + random() % 32768)};
    }
  }
  return symbols;
}

void ExpectSameStore(const ZopfliLZ77Store& ours, const ZopfliLZ77Store& library) {
  ASSERT_EQ(ours.size, library.size);
  ASSERT_EQ(ours.data, library.data);
  const std::size_t n = library.size;
  EXPECT_EQ(std::vector(ours.litlens, ours.litlens + n),
            std::vector(library.litlens, library.litlens + n));
  EXPECT_EQ(std::vector(ours.dists, ours.dists + n), std::vector(library.dists, library.dists + n));
  EXPECT_EQ(std::vector(ours.pos, ours.pos + n), std::vector(library.pos, library.pos + n));
  EXPECT_EQ(std::vector(ours.ll_symbol, ours.ll_symbol + n),
            std::vector(library.ll_symbol, library.ll_symbol + n));
  EXPECT_EQ(std::vector(ours.d_symbol, ours.d_symbol + n),
            std::vector(library.d_symbol, library.d_symbol + n));
  // Every histogram begun so far, counts of symbols still to come in its chunk included.
  const std::size_t ll = (n + ZOPFLI_NUM_LL - 1) / ZOPFLI_NUM_LL * ZOPFLI_NUM_LL;
  const std::size_t d = (n + ZOPFLI_NUM_D - 1) / ZOPFLI_NUM_D * ZOPFLI_NUM_D;
  EXPECT_EQ(std::vector(ours.ll_counts, ours.ll_counts + ll),
            std::vector(library.ll_counts, library.ll_counts + ll));
  EXPECT_EQ(std::vector(ours.d_counts, ours.d_counts + d),
            std::vector(library.d_counts, library.d_counts + d));
}

const unsigned char kData[1] = {0};

}  // namespace

TEST(ReusableStore, HoldsWhatTheLibrarysStoreHolds) {
  // Sizes at and around the histograms' chunk boundaries (32 and 288 symbols), and long ones.
  for (const std::size_t count : {0, 1, 31, 32, 33, 287, 288, 289, 577, 5000}) {
    for (const std::size_t room : {std::size_t{0}, std::size_t{1}, count / 3, count * 2}) {
      SCOPED_TRACE(std::to_string(count) + " symbols, room for " + std::to_string(room));
      const std::vector<Symbol> symbols = RandomSymbols(count, static_cast<std::uint32_t>(count));
      LZ77Store library(kData);
      ReusableLZ77Store ours(kData, room);
      for (std::size_t i = 0; i < symbols.size(); ++i) {
        ZopfliStoreLitLenDist(symbols[i].litlen, symbols[i].dist, i * 7, &library.get());
        ours.Append(symbols[i].litlen, symbols[i].dist, i * 7);
      }
      ExpectSameStore(ours.get(), library.get());
    }
  }
}

TEST(ReusableStore, ClearedAndFilledAgainHoldsOnlyTheNewSymbols) {
  ReusableLZ77Store ours(kData, 0);
  for (const std::size_t count : {900, 300, 5, 1200}) {
    SCOPED_TRACE(count);
    ours.Clear(kData);
    LZ77Store library(kData);
    const std::vector<Symbol> symbols = RandomSymbols(count, static_cast<std::uint32_t>(count));
    for (std::size_t i = 0; i < symbols.size(); ++i) {
      ZopfliStoreLitLenDist(symbols[i].litlen, symbols[i].dist, i, &library.get());
      ours.Append(symbols[i].litlen, symbols[i].dist, i);
    }
    ExpectSameStore(ours.get(), library.get());
  }
}

TEST(ReusableStore, AppendsAWholeStoreAsTheLibraryDoes) {
  LZ77Store first(kData);
  LZ77Store second(kData);
  for (const Symbol& s : RandomSymbols(400, 1))
    ZopfliStoreLitLenDist(s.litlen, s.dist, 3, &first.get());
  for (const Symbol& s : RandomSymbols(700, 2))
    ZopfliStoreLitLenDist(s.litlen, s.dist, 9, &second.get());
  LZ77Store library(kData);
  ZopfliAppendLZ77Store(&first.get(), &library.get());
  ZopfliAppendLZ77Store(&second.get(), &library.get());
  ReusableLZ77Store ours(kData, 450);
  ours.Append(first.get());
  ours.Append(second.get());
  ExpectSameStore(ours.get(), library.get());
}
