// The master blocks compressed in parallel must give exactly the bytes the library gives when it
// compresses them one after another, on every size around the master block and on incompressible
// data, where stored blocks pad to the byte boundaries of the whole stream.
#include "recompress/zopfli_deflate.h"

#include <gtest/gtest.h>
#include <zopfli/util.h>
#include <zopfli/zopfli.h>

#include <cstdlib>
#include <random>
#include <string>

#include "tests/png_builder.h"

using testpng::Bytes;

namespace {

constexpr std::size_t kMaster = ZOPFLI_MASTER_BLOCK_SIZE;

// Filtered RGB scanlines that compress like a picture, cut to `size` bytes.
Bytes Picture(std::size_t size, std::uint32_t seed) {
  const std::uint32_t width = 1000;
  const std::uint32_t height = static_cast<std::uint32_t>(size / (width * 3 + 1) + 1);
  Bytes raw = testpng::RawImageData({width, height, 8, 2, 0}, seed);
  raw.resize(size);
  return raw;
}

Bytes Noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// Each master block opens with incompressible bytes (stored blocks) and ends with a picture, so
// every part after the first starts inside a byte with a stored block.
Bytes NoiseOpeningEachMasterBlock(std::size_t blocks) {
  Bytes bytes;
  for (std::size_t k = 0; k < blocks; ++k) {
    const Bytes noise = Noise(kMaster * 2 / 5, 11 + static_cast<std::uint32_t>(k));
    const Bytes picture = Picture(kMaster - noise.size(), 5 + static_cast<std::uint32_t>(k));
    bytes.insert(bytes.end(), noise.begin(), noise.end());
    bytes.insert(bytes.end(), picture.begin(), picture.end());
  }
  return bytes;
}

Bytes Reference(const ZopfliOptions& options, const Bytes& in) {
  unsigned char* out = nullptr;
  std::size_t size = 0;
  ZopfliCompress(&options, ZOPFLI_FORMAT_DEFLATE, in.data(), in.size(), &out, &size);
  Bytes result(out, out + size);
  std::free(out);
  return result;
}

struct Case {
  std::string name;
  Bytes (*input)();
  int iterations;  // fewer for the large inputs, to keep the suite quick; any value must match
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ByteIdentity : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(ByteIdentity, MatchesZopfliCompressAfterWhatIsAlreadyThere) {
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  options.numiterations = GetParam().iterations;
  const Bytes in = GetParam().input();

  const Bytes header = {0x78, 0x01};
  Bytes out = header;
  ASSERT_TRUE(DeflateWithZopfli(options, in, out));

  Bytes expected = header;
  const Bytes reference = Reference(options, in);
  expected.insert(expected.end(), reference.begin(), reference.end());
  ASSERT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);  // not EXPECT_EQ: a megabyte-long diff helps no one
}

INSTANTIATE_TEST_SUITE_P(
    AroundTheMasterBlock, ByteIdentity,
    testing::Values(
        Case{"Empty", [] { return Bytes{}; }, 15}, Case{"OneByte", [] { return Bytes{42}; }, 15},
        Case{"SmallPicture", [] { return Picture(30000, 1); }, 15},
        Case{"OneMasterBlockLessOne", [] { return Picture(kMaster - 1, 2); }, 1},
        Case{"ExactlyOneMasterBlock", [] { return Picture(kMaster, 2); }, 1},
        Case{"OneMasterBlockAndOneByte", [] { return Picture(kMaster + 1, 2); }, 1},
        Case{"SeveralMasterBlocks", [] { return Picture(kMaster * 2 + 123457, 3); }, 1},
        Case{"NoiseSpanningSeveralMasterBlocks", [] { return Noise(kMaster * 2 + 200000, 4); }, 1},
        Case{"NoiseOpeningEachMasterBlock", [] { return NoiseOpeningEachMasterBlock(3); }, 1}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });
