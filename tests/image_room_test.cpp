// The room the image data may take: the exact filtered size IHDR implies for every header PNG
// allows (checked against the test builder's own scanlines), the old formula for the others, and
// 64-bit arithmetic that saturates instead of wrapping.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "deflate/zlib_stream.h"
#include "png/image_room.h"
#include "png/scan.h"
#include "tests/png_builder.h"

namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;

struct RoomCase {
  const char* name;
  ImageHeader header;
  std::uint64_t room;
};

void PrintTo(const RoomCase& c, std::ostream* out) {
  *out << c.name;
}

ImageHeader Header(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                   std::uint8_t colourType, std::uint8_t interlace = 0) {
  return {.width = width,
          .height = height,
          .bitDepth = bitDepth,
          .colourType = colourType,
          .interlace = interlace,
          .complete = true};
}

class Room : public testing::TestWithParam<RoomCase> {};

TEST_P(Room, IsWhatTheHeaderImplies) {
  EXPECT_EQ(RawBufferCapacity(GetParam().header), GetParam().room);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Room,
    testing::Values(
        // 16385 × 16384: the old 32-bit formula wrapped to 65,536 bytes here.
        RoomCase{.name = "Grey8Of16384Square",
                 .header = Header(16384, 16384, 8, 0),
                 .room = 268'451'840},
        RoomCase{.name = "Grey8Of65535x4096",
                 .header = Header(65535, 4096, 8, 0),
                 .room = 65536ull * 4096},
        RoomCase{.name = "Grey1RowsRoundUp", .header = Header(9, 2, 1, 0), .room = 2 * 3},
        RoomCase{.name = "Palette4RowsRoundUp", .header = Header(3, 5, 4, 3), .room = 5 * 3},
        RoomCase{.name = "Rgba16", .header = Header(3, 2, 16, 6), .room = 2 * (1 + 24)},
        // Passes 1×1, 1×1, 2×1, 2×2, 4×2, 4×4 and 8×4 of 3-byte pixels, each row with its filter.
        RoomCase{.name = "Adam7Rgb8Of8Square",
                 .header = Header(8, 8, 8, 2, 1),
                 .room = 4 + 4 + 7 + 2 * 7 + 2 * 13 + 4 * 13 + 4 * 25},
        RoomCase{
            .name = "Adam7OnePixelHasOnlyThePassOne", .header = Header(1, 1, 8, 0, 1), .room = 2},
        RoomCase{.name = "LargestRgba16Saturates",
                 .header = Header(kMax32, kMax32, 16, 6),
                 .room = UINT64_MAX},
        RoomCase{.name = "LargestAdam7Rgba16Saturates",
                 .header = Header(kMax32, kMax32, 16, 6, 1),
                 .room = UINT64_MAX},
        // Headers PNG does not allow keep the old formula, in 64 bits.
        RoomCase{.name = "ColourType5OldFormula", .header = Header(1, 1, 8, 5), .room = 20},
        RoomCase{.name = "Grey3BitsOldFormula",
                 .header = Header(10, 3, 3, 0),
                 .room = (10 * 16 + 4) * 3},
        RoomCase{
            .name = "Rgb4BitsOldFormula", .header = Header(10, 3, 4, 2), .room = (10 * 16 + 4) * 3},
        RoomCase{.name = "Interlace2OldFormula",
                 .header = Header(10, 3, 8, 0, 2),
                 .room = (10 * 16 + 4) * 3},
        RoomCase{.name = "WidthZeroOldFormula", .header = Header(0, 7, 8, 0), .room = 4 * 7},
        RoomCase{.name = "HeightZeroOldFormula", .header = Header(7, 0, 8, 0), .room = 0},
        RoomCase{.name = "ShortIhdrOldFormula",
                 .header = {.width = 16384, .height = 16384, .complete = false},
                 .room = (16384ull * 16 + 4) * 16384},
        RoomCase{.name = "LargestOldFormulaSaturates",
                 .header = Header(kMax32, kMax32, 8, 7),
                 .room = UINT64_MAX}),
    [](const testing::TestParamInfo<RoomCase>& info) { return std::string(info.param.name); });

// Every format PNG allows, in many small sizes, interlaced and not: the room equals the length of
// the scanlines the test builder writes for that image.
TEST(Room, EqualsTheBuildersScanlinesForEveryFormatAndSmallSize) {
  const std::pair<std::uint8_t, std::vector<std::uint8_t>> depths[] = {
      {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  for (const auto& [colourType, bitDepths] : depths) {
    for (std::uint8_t depth : bitDepths) {
      for (std::uint8_t interlace : {0, 1}) {
        for (std::uint32_t width = 1; width <= 17; ++width) {
          for (std::uint32_t height = 1; height <= 9; ++height) {
            const testpng::ImageFormat format{width, height, depth, colourType, interlace};
            ASSERT_EQ(RawBufferCapacity(Header(width, height, depth, colourType, interlace)),
                      testpng::RawImageData(format, 1).size())
                << testing::PrintToString(format);
          }
        }
      }
    }
  }
}

TEST(ReadImageHeader, ReadsTheFieldsAnIhdrHolds) {
  const testpng::Bytes full =
      testpng::Png({testpng::Chunk("IHDR", testpng::IhdrData({300, 200, 16, 4, 1})),
                    testpng::Chunk("IDAT", {1}), testpng::Chunk("IEND", {})});
  PngScan scan;
  ASSERT_EQ(ScanPng(full, scan), ScanOutcome::Scanned);
  const ImageHeader header = ReadImageHeader(full, scan);
  EXPECT_TRUE(header.complete);
  EXPECT_EQ(header.width, 300u);
  EXPECT_EQ(header.height, 200u);
  EXPECT_EQ(header.bitDepth, 16);
  EXPECT_EQ(header.colourType, 4);
  EXPECT_EQ(header.interlace, 1);

  // Width and height only: the other fields are not there to read.
  const testpng::Bytes shortIhdr =
      testpng::Png({testpng::Chunk("IHDR", {0, 0, 1, 0, 0, 0, 0, 9, 8, 2}),
                    testpng::Chunk("IDAT", {1}), testpng::Chunk("IEND", {})});
  ASSERT_EQ(ScanPng(shortIhdr, scan), ScanOutcome::Scanned);
  const ImageHeader partial = ReadImageHeader(shortIhdr, scan);
  EXPECT_FALSE(partial.complete);
  EXPECT_EQ(partial.width, 256u);
  EXPECT_EQ(partial.height, 9u);
}

}  // namespace
