// libFuzzer differential target: the project's deflate against Debian's libzopfli ZopfliCompress
// (the oracle of tests/zopfli_oracle.h) on fuzzed bytes. The first byte picks the iterations
// (1 to 4, to keep runs quick; the loop's blending and randomising start after 6, which the
// tests' 15-iteration cases cover), whether the block splitter runs, and whether the rest is the
// input as it is or a tile: repeated to 40 KB and more (byte two says how much more), the first
// byte of each copy XORed with the copy's number (modulo 256), so that searches reach across the
// whole window and along chains as long as the search goes. Aborts, with both lengths and the
// first differing byte, when the streams differ.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "deflate/deflate.h"
#include "tests/zopfli_oracle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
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
