// Single call into the Zopfli library; the library allocates the output, we copy and free it.
#include "recompress/zopfli_deflate.h"

#include <cstdlib>
#include <memory>
#include <new>

namespace {
struct FreeDeleter {
  void operator()(unsigned char* p) const noexcept { std::free(p); }
};
}  // namespace

bool DeflateWithZopfli(const ZopfliOptions& options, std::span<const std::uint8_t> in,
                       std::vector<std::uint8_t>& out) {
  unsigned char* data = nullptr;
  std::size_t size = 0;
  ZopfliCompress(&options, ZOPFLI_FORMAT_DEFLATE, in.data(), in.size(), &data, &size);
  std::unique_ptr<unsigned char, FreeDeleter> owned(data);
  try {
    out.insert(out.end(), data, data + size);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
