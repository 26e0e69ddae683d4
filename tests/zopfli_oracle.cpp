// ZopfliCompress of Debian's libzopfli, reached with dlopen (see zopfli_oracle.h).
#include "tests/zopfli_oracle.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace {

using Compress = void (*)(const ZopfliOptions*, ZopfliFormat, const unsigned char*, size_t,
                          unsigned char**, size_t*);

Compress OracleCompress() {
#ifdef _WIN32
  return &ZopfliCompress;
#else
  static const Compress compress = [] {
    void* library = dlopen("libzopfli.so.1", RTLD_NOW | RTLD_LOCAL);  // kept for the process
    if (library == nullptr) {
      throw std::runtime_error(std::string("the oracle needs libzopfli1: ") + dlerror());
    }
    auto* function = reinterpret_cast<Compress>(dlsym(library, "ZopfliCompress"));
    if (function == nullptr) throw std::runtime_error("libzopfli.so.1 has no ZopfliCompress");
    return function;
  }();
  return compress;
#endif
}

}  // namespace

std::vector<std::uint8_t> OracleDeflate(const ZopfliOptions& options,
                                        std::span<const std::uint8_t> in) {
  unsigned char* out = nullptr;
  std::size_t size = 0;
  OracleCompress()(&options, ZOPFLI_FORMAT_DEFLATE, in.data(), in.size(), &out, &size);
  const std::unique_ptr<unsigned char, decltype(&std::free)> owned(out, &std::free);
  return std::vector<std::uint8_t>(out, out + size);
}
