// ZopfliCompress and ZopfliLengthLimitedCodeLengths of Debian's libzopfli, reached with dlopen
// (see zopfli_oracle.h).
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
using CodeLengths = int (*)(const size_t*, int, int, unsigned*);

#ifndef _WIN32
// The function `name` of the library, loaded once and kept for the process.
void* OracleFunction(const char* name) {
  static void* const library = [] {
    void* handle = dlopen("libzopfli.so.1", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      throw std::runtime_error(std::string("the oracle needs libzopfli1: ") + dlerror());
    }
    return handle;
  }();
  void* function = dlsym(library, name);
  if (function == nullptr) throw std::runtime_error(std::string("libzopfli.so.1 has no ") + name);
  return function;
}
#endif

Compress OracleCompress() {
#ifdef _WIN32
  return &ZopfliCompress;
#else
  static const auto compress = reinterpret_cast<Compress>(OracleFunction("ZopfliCompress"));
  return compress;
#endif
}

CodeLengths OracleCodeLengths() {
#ifdef _WIN32
  return &ZopfliLengthLimitedCodeLengths;
#else
  static const auto lengths =
      reinterpret_cast<CodeLengths>(OracleFunction("ZopfliLengthLimitedCodeLengths"));
  return lengths;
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

int OracleLengthLimitedCodeLengths(const std::size_t* frequencies, int n, int maxbits,
                                   unsigned* bitlengths) {
  return OracleCodeLengths()(frequencies, n, maxbits, bitlengths);
}
