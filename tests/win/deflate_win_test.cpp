// The deflate built for Windows gives ZopfliCompress's bytes there too (the oracle is the
// source-built library's ZopfliCompress, see tests/zopfli_oracle.h): picture data with noise in
// the middle, so that blocks run side by side and a stored block is joined inside a byte.
#include <gtest/gtest.h>

#include <random>

#include "deflate/deflate.h"
#include "tests/png_builder.h"
#include "tests/zopfli_oracle.h"

TEST(ZopfliDeflateOnWindows, MatchesZopfliCompress) {
  using testpng::Bytes;
  const testpng::ImageFormat format = {
      .width = 300, .height = 200, .bitDepth = 8, .colourType = 2, .interlace = 0};
  Bytes in = testpng::RawImageData(format, 3);
  std::mt19937 random(5);
  for (int i = 0; i < 40000; ++i) in.push_back(static_cast<std::uint8_t>(random()));
  const Bytes more = testpng::RawImageData(format, 4);
  in.insert(in.end(), more.begin(), more.end());

  ZopfliOptions options;
  ZopfliInitOptions(&options);
  options.numiterations = 3;
  Bytes out;
  ASSERT_TRUE(DeflateWithZopfli(options, in, out));
  EXPECT_TRUE(out == OracleDeflate(options, in));
}
