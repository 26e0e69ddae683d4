// An LZ77 store's symbols as a value, for the tests that hold one parse to another (the
// library's) symbol for symbol: each symbol's length or literal, distance and position.
#pragma once

#include <cstddef>
#include <vector>

#include "deflate/zopfli/internals.h"

struct LZ77Symbols {
  std::vector<unsigned short> litlens;
  std::vector<unsigned short> dists;
  std::vector<std::size_t> pos;
  bool operator==(const LZ77Symbols&) const = default;
};

inline LZ77Symbols SymbolsOf(const ZopfliLZ77Store& store) {
  return {{store.litlens, store.litlens + store.size},
          {store.dists, store.dists + store.size},
          {store.pos, store.pos + store.size}};
}
