// The library's C structures as objects that clean themselves up.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

#include "deflate/zopfli/internals.h"

// A Zopfli LZ77 store.
class LZ77Store {
 public:
  explicit LZ77Store(const unsigned char* in) { ZopfliInitLZ77Store(in, &store_); }
  LZ77Store(const LZ77Store&) = delete;
  LZ77Store& operator=(const LZ77Store&) = delete;
  ~LZ77Store() { ZopfliCleanLZ77Store(&store_); }
  ZopfliLZ77Store& get() { return store_; }
  const ZopfliLZ77Store& get() const { return store_; }

 private:
  ZopfliLZ77Store store_;
};

// A Zopfli hash of the window's size.
struct ZopfliHashDeleter {
  void operator()(ZopfliHash* h) const {
    ZopfliCleanHash(h);
    delete h;
  }
};
using HashHandle = std::unique_ptr<ZopfliHash, ZopfliHashDeleter>;

// Throws std::bad_alloc when any of its tables can't be had: the library doesn't check its own
// mallocs, and would write through a null table.
inline HashHandle NewHash() {
  HashHandle hash(new ZopfliHash{});  // every table null until allocated: cleaning up frees those
  ZopfliAllocHash(ZOPFLI_WINDOW_SIZE, hash.get());
  const ZopfliHash& h = *hash;
  if (!h.head || !h.prev || !h.hashval || !h.same || !h.head2 || !h.prev2 || !h.hashval2) {
    throw std::bad_alloc();
  }
  return hash;
}
