// The library's choice of a block's type as its writer makes it (AddLZ77BlockAutoType): stored,
// fixed tree or dynamic tree, whichever its block sizes find cheapest, with the fixed tree priced
// on a parse of its own where that may pay. That parse is the library's optimal parse under the
// fixed tree's costs (ZopfliLZ77OptimalFixed), made here from our match search and shortest path.
#pragma once

#include <cstddef>
#include <span>

#include "deflate/reusable_store.h"
#include "deflate/zopfli/internals.h"

// What the writer writes for lz77[lstart, lend): a range of `lz77` or of the fixed tree's own
// parse, and its type (0 stored, 1 fixed tree, 2 dynamic tree).
struct BlockChoice {
  int btype;
  const ZopfliLZ77Store* lz77;
  std::size_t lstart;
  std::size_t lend;
};

// The fixed tree's own parse of in[instart, inend) (what FixedTreeParse appends), made ahead
// where the block's matches were at hand; an empty range when none was made.
struct FixedTreeParseAhead {
  std::size_t instart = 0;
  std::size_t inend = 0;
  ParseSymbols symbols;
};

// The library's choice for the non-empty range lz77[lstart, lend) of the joined parse `lz77`;
// the fixed tree's own parse, when it tries one, goes to `fixedParse`: the one in `madeAhead` of
// the very same bytes, else made here. Throws std::bad_alloc.
BlockChoice ChooseBlockType(const ZopfliLZ77Store& lz77, std::size_t lstart, std::size_t lend,
                            ReusableLZ77Store& fixedParse,
                            std::span<const FixedTreeParseAhead> madeAhead = {});

// Whether the writer tries the fixed tree's own parse for a range of a joined parse of
// `parseSymbols` symbols, whose fixed and dynamic block sizes are `fixed` and `dynamic`. A block's
// own parse has no more symbols than the joined parse it goes into: it tells whether the writer
// may try it.
bool TriesFixedTreeParse(std::size_t parseSymbols, double fixed, double dynamic);

// Appends to `out` what ZopfliLZ77OptimalFixed appends for in[instart, inend) (the optimal parse
// under the fixed tree's costs, one run). Throws std::bad_alloc.
void FixedTreeParse(const unsigned char* in, std::size_t instart, std::size_t inend,
                    ReusableLZ77Store& out);
