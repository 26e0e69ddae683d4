// A Zopfli LZ77 store that keeps its arrays from one parse to the next. The library's store grows
// each array by realloc from one element, doubling, and is freed and grown again for every run of
// the optimal parse: on Windows every step past half a megabyte is a fresh mapping, page faults
// and a copy. This one fills the same arrays with the same values, grown rarely and kept.
#pragma once

#include <cstddef>
#include <vector>

#include "deflate/zopfli/internals.h"

class ReusableLZ77Store {
 public:
  // An empty store over `data`, with room for `symbols` symbols before it must grow. Throws
  // std::bad_alloc.
  ReusableLZ77Store(const unsigned char* data, std::size_t symbols);
  ReusableLZ77Store(const ReusableLZ77Store&) = delete;
  ReusableLZ77Store& operator=(const ReusableLZ77Store&) = delete;
  ~ReusableLZ77Store();

  // What ZopfliStoreLitLenDist(length, dist, pos, &store) leaves in the library's store. Throws
  // std::bad_alloc when it must grow and can't; the store is then as it was.
  void Append(unsigned short length, unsigned short dist, std::size_t pos);
  // Every symbol of `from`, as ZopfliAppendLZ77Store appends them.
  void Append(const ZopfliLZ77Store& from);
  // Room for `symbols` symbols at least. Throws std::bad_alloc.
  void Reserve(std::size_t symbols) {
    if (symbols > capacity_) Grow(symbols);
  }
  // Empty again, over `data`, its room kept.
  void Clear(const unsigned char* data) {
    store_.data = data;
    store_.size = 0;
  }

  // The library's view, for its functions that read a store.
  const ZopfliLZ77Store& get() const { return store_; }
  std::size_t size() const { return store_.size; }

  friend void swap(ReusableLZ77Store& a, ReusableLZ77Store& b) noexcept;

 private:
  void Grow(std::size_t symbols);

  ZopfliLZ77Store store_;
  std::size_t capacity_ = 0;  // symbols the arrays hold
};

// A parse kept as its symbols alone, for a while: a store takes 32 bytes a symbol, these 4, and
// each symbol's position follows from those before it.
struct ParseSymbols {
  std::vector<unsigned short> litlens;
  std::vector<unsigned short> dists;

  // Throws std::bad_alloc.
  void Assign(const ZopfliLZ77Store& parse) {
    litlens.assign(parse.litlens, parse.litlens + parse.size);
    dists.assign(parse.dists, parse.dists + parse.size);
  }
  // Appends the symbols to `out` as the parse of the bytes from `instart` on. Throws
  // std::bad_alloc.
  void AppendTo(ReusableLZ77Store& out, std::size_t instart) const;
};
