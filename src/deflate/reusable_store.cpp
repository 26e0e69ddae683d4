// The library's append (ZopfliStoreLitLenDist) without its growth: the same symbols, the same
// cumulative histograms (a new one of ZOPFLI_NUM_LL or ZOPFLI_NUM_D counts begins, copied from the
// last, whenever the store's size reaches a multiple of that number).
#include "deflate/reusable_store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace {

// Symbols rounded up to whole histograms of `chunk` counts.
std::size_t WholeChunks(std::size_t symbols, std::size_t chunk) {
  return (symbols + chunk - 1) / chunk * chunk;
}

// A malloc'd array of `count` elements holding a copy of the first `keep` of `old` (left for the
// caller to free), or nullptr.
template <typename T>
T* Resized(T* old, std::size_t keep, std::size_t count) {
  if (count > std::numeric_limits<std::size_t>::max() / sizeof(T)) return nullptr;
  T* fresh = static_cast<T*>(std::malloc(std::max<std::size_t>(count, 1) * sizeof(T)));
  if (fresh != nullptr && keep != 0) std::memcpy(fresh, old, keep * sizeof(T));
  return fresh;
}

}  // namespace

ReusableLZ77Store::ReusableLZ77Store(const unsigned char* data, std::size_t symbols) {
  ZopfliInitLZ77Store(data, &store_);
  Grow(std::max<std::size_t>(symbols, 1));
}

ReusableLZ77Store::~ReusableLZ77Store() {
  ZopfliCleanLZ77Store(&store_);  // frees each array, as the library's own store
}

void swap(ReusableLZ77Store& a, ReusableLZ77Store& b) noexcept {
  std::swap(a.store_, b.store_);
  std::swap(a.capacity_, b.capacity_);
}

void ReusableLZ77Store::Grow(std::size_t symbols) {
  ZopfliLZ77Store& s = store_;
  const std::size_t size = s.size;
  ZopfliLZ77Store grown = s;
  grown.litlens = Resized(s.litlens, size, symbols);
  grown.dists = Resized(s.dists, size, symbols);
  grown.pos = Resized(s.pos, size, symbols);
  grown.ll_symbol = Resized(s.ll_symbol, size, symbols);
  grown.d_symbol = Resized(s.d_symbol, size, symbols);
  grown.ll_counts =
      Resized(s.ll_counts, WholeChunks(size, ZOPFLI_NUM_LL), WholeChunks(symbols, ZOPFLI_NUM_LL));
  grown.d_counts =
      Resized(s.d_counts, WholeChunks(size, ZOPFLI_NUM_D), WholeChunks(symbols, ZOPFLI_NUM_D));
  if (!grown.litlens || !grown.dists || !grown.pos || !grown.ll_symbol || !grown.d_symbol ||
      !grown.ll_counts || !grown.d_counts) {
    grown.size = 0;
    ZopfliCleanLZ77Store(&grown);  // what was had; the old arrays stay
    throw std::bad_alloc();
  }
  ZopfliCleanLZ77Store(&s);
  s = grown;
  capacity_ = symbols;
}

void ReusableLZ77Store::Append(unsigned short length, unsigned short dist, std::size_t pos) {
  ZopfliLZ77Store& s = store_;
  const std::size_t i = s.size;
  if (i == capacity_) {
    if (capacity_ > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
    Grow(capacity_ * 2);
  }
  const std::size_t llstart = ZOPFLI_NUM_LL * (i / ZOPFLI_NUM_LL);
  const std::size_t dstart = ZOPFLI_NUM_D * (i / ZOPFLI_NUM_D);
  if (i == llstart) {
    for (std::size_t k = 0; k < ZOPFLI_NUM_LL; ++k) {
      s.ll_counts[i + k] = i == 0 ? 0 : s.ll_counts[i - ZOPFLI_NUM_LL + k];
    }
  }
  if (i == dstart) {
    for (std::size_t k = 0; k < ZOPFLI_NUM_D; ++k) {
      s.d_counts[i + k] = i == 0 ? 0 : s.d_counts[i - ZOPFLI_NUM_D + k];
    }
  }
  s.litlens[i] = length;
  s.dists[i] = dist;
  s.pos[i] = pos;
  if (dist == 0) {
    s.ll_symbol[i] = length;
    s.d_symbol[i] = 0;
    ++s.ll_counts[llstart + length];
  } else {
    s.ll_symbol[i] = static_cast<unsigned short>(ZopfliGetLengthSymbol(length));
    s.d_symbol[i] = static_cast<unsigned short>(ZopfliGetDistSymbol(dist));
    ++s.ll_counts[llstart + s.ll_symbol[i]];
    ++s.d_counts[dstart + s.d_symbol[i]];
  }
  s.size = i + 1;
}

void ReusableLZ77Store::Append(const ZopfliLZ77Store& from) {
  if (from.size > capacity_ - store_.size) Grow(store_.size + from.size);
  for (std::size_t i = 0; i < from.size; ++i) Append(from.litlens[i], from.dists[i], from.pos[i]);
}

void ParseSymbols::AppendTo(ReusableLZ77Store& out, std::size_t instart) const {
  out.Reserve(out.size() + litlens.size());
  std::size_t pos = instart;
  for (std::size_t k = 0; k < litlens.size(); ++k) {
    out.Append(litlens[k], dists[k], pos);
    pos += dists[k] == 0 ? 1 : litlens[k];
  }
}
