// libFuzzer differential target: the project's deflate against Debian's libzopfli ZopfliCompress
// (the oracle of tests/zopfli_oracle.h) on fuzzed bytes. The first byte picks the iterations
// (1 to 4, to keep runs quick; the loop's blending and randomising start after 6, which the
// tests' 15-iteration cases cover), whether the block splitter runs, and whether the rest is the
// input as it is or a tile: repeated to 40 KB and more (byte two says how much more), the first
// byte of each copy XORed with the copy's number (modulo 256), so that searches reach across the
// whole window and along chains as long as the search goes. Aborts, with both lengths and the
// first differing byte, when the streams differ.
//
// The same bytes are also a histogram for the code lengths the deflate computes with its own
// exact package-merge (deflate/zopfli/code_lengths.h): one of deflate's three alphabets (bits 4
// and 5 of the first byte), a count per byte scaled one of four ways (bits 6 and 7: as it is,
// cubed, a power of two, or one of four values, for ties). Aborts when its lengths or result
// differ from the library's ZopfliLengthLimitedCodeLengths.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "deflate/deflate.h"
#include "deflate/zopfli/code_lengths.h"
#include "tests/zopfli_oracle.h"

namespace {

void CheckCodeLengths(const std::uint8_t* data, std::size_t size) {
  static constexpr int kAlphabets[3][2] = {{19, 7}, {32, 15}, {288, 15}};
  const int n = kAlphabets[((data[0] >> 4) & 3) % 3][0];
  const int maxbits = kAlphabets[((data[0] >> 4) & 3) % 3][1];
  std::vector<std::size_t> counts(static_cast<std::size_t>(n));
  for (std::size_t i = 1; i < size && i <= counts.size(); ++i) {
    const std::size_t b = data[i];
    switch (data[0] >> 6) {
      case 0:
        counts[i - 1] = b;
        break;
      case 1:
        counts[i - 1] = b * b * b;
        break;
      case 2:
        counts[i - 1] = b == 0 ? 0 : std::size_t{1} << (b % 23);
        break;
      default:
        counts[i - 1] = b % 4;
        break;
    }
  }
  std::vector<unsigned> ours(counts.size());
  std::vector<unsigned> library(counts.size());
  const int ourResult = PelagorLengthLimitedCodeLengths(counts.data(), n, maxbits, ours.data());
  const int libraryResult =
      OracleLengthLimitedCodeLengths(counts.data(), n, maxbits, library.data());
  if (ourResult != libraryResult || ours != library) {
    std::fprintf(stderr, "code lengths differ from ZopfliLengthLimitedCodeLengths\n");
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  CheckCodeLengths(data, size);
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  options.numiterations = 1 + (data[0] & 3);
  options.blocksplitting = (data[0] & 4) == 0 ? 1 : 0;
  std::span<const std::uint8_t> in(data + 1, size - 1);
  std::vector<std::uint8_t> tiled;
  if ((data[0] & 8) != 0 && size > 2) {
    const std::size_t length = 40000 + std::size_t{256} * data[1];
    const std::span<const std::uint8_t> tile(data + 2, size - 2);
    for (std::uint8_t copy = 0; tiled.size() < length; ++copy) {
      tiled.insert(tiled.end(), tile.begin(), tile.end());
      tiled[tiled.size() - tile.size()] ^= copy;
    }
    in = tiled;
  }

  std::vector<std::uint8_t> ours;
  if (!DeflateWithZopfli(options, in, ours)) std::abort();
  const std::vector<std::uint8_t> oracle = OracleDeflate(options, in);
  if (ours != oracle) {
    std::size_t at = 0;
    while (at < ours.size() && at < oracle.size() && ours[at] == oracle[at]) ++at;
    std::fprintf(stderr, "deflate differs from ZopfliCompress: %zu vs %zu bytes, first at %zu\n",
                 ours.size(), oracle.size(), at);
    std::abort();
  }
  return 0;
}
