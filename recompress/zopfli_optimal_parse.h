// Zopfli's optimal parse of one block (ZopfliLZ77Optimal), done with the library's arithmetic in
// a fraction of its time: the longest matches of every position are found once, not once per
// iteration, and each iteration walks them with a cost table built for it.
#pragma once

#include <cstddef>

#include "recompress/zopfli_internals.h"

// A Zopfli LZ77 store that cleans itself up.
class LZ77Store {
 public:
  explicit LZ77Store(const unsigned char* in) { ZopfliInitLZ77Store(in, &store_); }
  LZ77Store(const LZ77Store&) = delete;
  LZ77Store& operator=(const LZ77Store&) = delete;
  ~LZ77Store() { ZopfliCleanLZ77Store(&store_); }
  ZopfliLZ77Store& get() { return store_; }
  const ZopfliLZ77Store& get() const { return store_; }
  // Empties it for the same input.
  void Clear() {
    const unsigned char* data = store_.data;
    ZopfliCleanLZ77Store(&store_);
    ZopfliInitLZ77Store(data, &store_);
  }

 private:
  ZopfliLZ77Store store_;
};

// Makes `store` what ZopfliLZ77Optimal(s, in, instart, inend, options.numiterations, store) makes
// it for a fresh block state s of [instart, inend), symbol for symbol.
// False when out of memory.
bool OptimalParse(const ZopfliOptions& options, const unsigned char* in, std::size_t instart,
                  std::size_t inend, ZopfliLZ77Store& store);
