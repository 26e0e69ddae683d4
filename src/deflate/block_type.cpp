// The library's choice of a block's type, in its order: the three block sizes, then, for a small
// parse or a block the fixed tree nearly suits, the fixed tree's own optimal parse priced instead.
#include "deflate/block_type.h"

#include <algorithm>
#include <memory>

#include "deflate/block_size.h"
#include "deflate/match_search.h"
#include "deflate/shortest_path.h"

namespace {

// The parse the library's writer still calls small: it tries the fixed tree's own parse for every
// block of it.
constexpr std::size_t kSmallParse = 1000;

}  // namespace

void FixedTreeParse(const unsigned char* in, std::size_t instart, std::size_t inend,
                    ReusableLZ77Store& out) {
  BlockMatches matches;
  FindMatches(in, instart, inend, matches);
  ShortestPath path(in, instart, inend, matches);
  const auto table = std::make_unique<CostTable>();
  table->BuildFixed();
  path.Run(*table, out);
}

bool TriesFixedTreeParse(std::size_t parseSymbols, double fixed, double dynamic) {
  return parseSymbols < kSmallParse || fixed <= dynamic * 1.1;
}

BlockChoice ChooseBlockType(const ZopfliLZ77Store& lz77, std::size_t lstart, std::size_t lend,
                            ReusableLZ77Store& fixedParse,
                            std::span<const FixedTreeParseAhead> madeAhead) {
  const double stored = BlockSize(lz77, lstart, lend, 0);
  double fixed = BlockSize(lz77, lstart, lend, 1);
  const double dynamic = BlockSize(lz77, lstart, lend, 2);
  const bool ownFixedParse = TriesFixedTreeParse(lz77.size, fixed, dynamic);
  if (ownFixedParse) {
    const std::size_t instart = lz77.pos[lstart];
    const std::size_t inend = instart + ZopfliLZ77GetByteRange(&lz77, lstart, lend);
    const auto ahead = std::find_if(madeAhead.begin(), madeAhead.end(), [&](const auto& made) {
      return made.instart == instart && made.inend == inend;
    });
    fixedParse.Clear(lz77.data);
    if (ahead != madeAhead.end()) {
      ahead->symbols.AppendTo(fixedParse, instart);
    } else {
      FixedTreeParse(lz77.data, instart, inend, fixedParse);
    }
    fixed = BlockSize(fixedParse.get(), 0, fixedParse.size(), 1);
  }
  if (stored < fixed && stored < dynamic) return {0, &lz77, lstart, lend};
  if (fixed < dynamic) {
    if (ownFixedParse) return {1, &fixedParse.get(), 0, fixedParse.size()};
    return {1, &lz77, lstart, lend};
  }
  return {2, &lz77, lstart, lend};
}
