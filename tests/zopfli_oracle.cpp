// ZopfliCompress, ZopfliLengthLimitedCodeLengths and ZopfliCalculateEntropy of Debian's libzopfli,
// reached with dlopen (see zopfli_oracle.h).
#include "tests/zopfli_oracle.h"

#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

extern "C" {
#include <zopfli/tree.h>  // the library's header has no C++ guard of its own
}

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace {

using Compress = void (*)(const ZopfliOptions*, ZopfliFormat, const unsigned char*, size_t,
                          unsigned char**, size_t*);
using CodeLengths = int (*)(const size_t*, int, int, unsigned*);
using Entropy = void (*)(const size_t*, size_t, double*);

#ifndef _WIN32
// The function `name` of the library, loaded once and kept for the process.
template <typename Function>
Function OracleFunction(const char* name) {
  // The static is set once, by the first call from any instantiation. If it throws, the static is
  // not set and the next call tries again. RTLD_NOW resolves every symbol at load, and RTLD_LOCAL
  // keeps the library's symbols from resolving other code's references.
  static void* const library = [] {
    void* opened = dlopen("libzopfli.so.1", RTLD_NOW | RTLD_LOCAL);
    if (opened == nullptr) {
      throw std::runtime_error(std::string("the oracle needs libzopfli1: ") + dlerror());
    }
    return opened;
  }();
  auto* function = reinterpret_cast<Function>(dlsym(library, name));
  // A missing symbol throws with the symbol's name instead of handing back a null pointer.
  if (function == nullptr) throw std::runtime_error(std::string("libzopfli.so.1 has no ") + name);
  return function;
}
#endif

Compress OracleCompress() {
#ifdef _WIN32
  return &ZopfliCompress;
#else
  // Each accessor keeps its pointer in its own static, so dlsym runs once per function. On Windows
  // the accessor takes the address of the source-built function.
  static const Compress compress = OracleFunction<Compress>("ZopfliCompress");
  return compress;
#endif
}

CodeLengths OracleCodeLengths() {
#ifdef _WIN32
  return &ZopfliLengthLimitedCodeLengths;
#else
  static const CodeLengths lengths = OracleFunction<CodeLengths>("ZopfliLengthLimitedCodeLengths");
  return lengths;
#endif
}

Entropy OracleCalculateEntropy() {
#ifdef _WIN32
  return &ZopfliCalculateEntropy;
#else
  static const Entropy entropy = OracleFunction<Entropy>("ZopfliCalculateEntropy");
  return entropy;
#endif
}

}  // namespace

std::vector<std::uint8_t> OracleDeflate(const ZopfliOptions& options,
                                        std::span<const std::uint8_t> in) {
  unsigned char* out = nullptr;
  std::size_t size = 0;
  OracleCompress()(&options, ZOPFLI_FORMAT_DEFLATE, in.data(), in.size(), &out, &size);
  // The buffer comes from the library's malloc and is released with std::free after the copy, even
  // if building the vector throws.
  const std::unique_ptr<unsigned char, decltype(&std::free)> owned(out, &std::free);
  return std::vector<std::uint8_t>(out, out + size);
}

std::vector<std::uint8_t> OracleZlib(const ZopfliOptions& options,
                                     std::span<const std::uint8_t> in) {
  // 0x78 selects deflate with a 32 KiB window. With 0x01 the pair reads 0x7801 = 30721 = 31 × 991,
  // which passes the zlib header check.
  std::vector<std::uint8_t> stream = {0x78, 0x01};
  const std::vector<std::uint8_t> deflate = OracleDeflate(options, in);
  stream.insert(stream.end(), deflate.begin(), deflate.end());
  // An Adler-32 starts from 1. The _z variant takes a size_t length.
  const uLong adler = adler32_z(1, in.data(), in.size());
  // The shifts 24, 16, 8 and 0 write the checksum most significant byte first: 0x12345678 becomes
  // 12 34 56 78.
  for (int shift = 24; shift >= 0; shift -= 8) {
    stream.push_back(static_cast<std::uint8_t>(adler >> shift));
  }
  return stream;
}

int OracleLengthLimitedCodeLengths(const std::size_t* frequencies, int n, int maxbits,
                                   unsigned* bitlengths) {
  return OracleCodeLengths()(frequencies, n, maxbits, bitlengths);
}

std::vector<double> OracleEntropy(std::span<const std::size_t> counts) {
  // The vector is sized to the histogram, so the library has room to write one double for each
  // count.
  std::vector<double> bits(counts.size());
  OracleCalculateEntropy()(counts.data(), counts.size(), bits.data());
  return bits;
}
