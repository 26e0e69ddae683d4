// The oracle of the deflate tests: ZopfliCompress of Debian's own libzopfli build, whose output
// the project's deflate must equal byte for byte. On Linux it is loaded at run time from the
// shared library (libzopfli.so.1, package libzopfli1), so its symbols stay apart from the Zopfli
// the product builds from source; the Windows build, which has no Debian library, uses
// ZopfliCompress of the source-built library.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <zopfli/zopfli.h>
extern "C" {
#include <zopfli/katajainen.h>
}

// The raw deflate stream ZopfliCompress(options, ZOPFLI_FORMAT_DEFLATE) gives for `in`. Throws
// std::runtime_error when the library can't be loaded.
std::vector<std::uint8_t> OracleDeflate(const ZopfliOptions& options,
                                        std::span<const std::uint8_t> in);
// The zlib stream the product writes for `in`: 78 01, OracleDeflate of it, its Adler-32 most
// significant byte first.
std::vector<std::uint8_t> OracleZlib(const ZopfliOptions& options,
                                     std::span<const std::uint8_t> in);
// The library's ZopfliCalculateEntropy: the cost in bits of each symbol of a histogram, from the
// natural logarithms of its counts and their sum.
std::vector<double> OracleEntropy(std::span<const std::size_t> counts);
// ZopfliLengthLimitedCodeLengths of the same library: its return value, its lengths in
// bitlengths[0, n). Throws std::runtime_error when the library can't be loaded.
int OracleLengthLimitedCodeLengths(const std::size_t* frequencies, int n, int maxbits,
                                   unsigned* bitlengths);
