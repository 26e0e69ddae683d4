// Animation frames: a frame a decoder could not show, or whose data fails the checks the image
// data gets, leaves the whole file untouched; the frames' new bytes are the same on every thread
// count.
#include <gtest/gtest.h>

#include <filesystem>

#include "file/options.h"
#include "report/messages.h"
#include "support/thread_pool.h"
#include "tests/png_builder.h"
#include "tests/run_file.h"
#include "tests/table_case.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using testpng::Bytes;
using testpng::Chunk;

namespace {

using table::PrintTo;

// A 6 × 4 RGB image at 8 bits, not interlaced: each row is a filter byte plus 18 bytes, so 19 × 4
// = 76 bytes of scanlines.
const testpng::ImageFormat kImage{6, 4, 8, 2, 0};

// Compresses an RGB 8-bit frame's filtered scanlines; the seed only varies their content, so
// frames of one size can still differ.
Bytes FrameStream(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 9) {
  return testpng::ZlibCompress(testpng::RawImageData({width, height, 8, 2, 0}, seed));
}
// Sized to the default fcTL below, so it fills that frame exactly and every case using it fails
// for one reason only.
const Bytes kFrameStream = FrameStream(6, 4);

// By default a frame covers the whole 6 × 4 image at the origin; the sequence number comes first
// because every case sets it.
Bytes Fctl(std::uint32_t sequence, std::uint32_t width = 6, std::uint32_t height = 4,
           std::uint32_t x = 0, std::uint32_t y = 0) {
  return Chunk("fcTL", testpng::FctlData(sequence, width, height, x, y));
}
Bytes Fdat(std::uint32_t sequence, const Bytes& data) {
  return Chunk("fdAT", testpng::FdatData(sequence, data));
}
Bytes Joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// XORs the byte `fromEnd` places from the end with 0x55; `fromEnd` must be between 1 and the size.
// Passing the size hits the first byte (the zlib header), and 1 hits the last byte of the Adler-32
// trailer.
Bytes Flipped(Bytes b, std::size_t fromEnd) {
  b[b.size() - fromEnd] ^= 0x55;
  return b;
}

// IHDR, acTL, `beforeImage`, the image data, `afterImage`, IEND.
Bytes Animated(const std::vector<Bytes>& beforeImage, const std::vector<Bytes>& afterImage) {
  // The acTL data is two big-endian numbers: 2 frames and 0 plays.
  std::vector<Bytes> chunks = {Chunk("IHDR", testpng::IhdrData(kImage)),
                               Chunk("acTL", {0, 0, 0, 2, 0, 0, 0, 0})};
  chunks.insert(chunks.end(), beforeImage.begin(), beforeImage.end());
  chunks.push_back(Chunk("IDAT", testpng::ZlibCompress(testpng::RawImageData(kImage, 3))));
  chunks.insert(chunks.end(), afterImage.begin(), afterImage.end());
  chunks.push_back(Chunk("IEND", {}));
  return testpng::Png(chunks);
}

struct BadFrameCase {
  const char* name;
  Bytes content;
};

class BadFrame : public testing::TestWithParam<BadFrameCase> {
 protected:
  static void SetUpTestSuite() { FillZopfliOptions(); }
  TempFolder folder_;
};

}  // namespace

// The result is checked three ways: the exact three lines, the same bytes, and no backup or
// temporary name left in the folder, even though a backup was asked for.
TEST_P(BadFrame, LeavesTheWholeFileUntouched) {
  const fs::path path = folder_ / "animated.png";
  WriteBytes(path, GetParam().content);
  EXPECT_EQ(RunFile(path, true), (Lines{path.string(), messages::kMalformedPng, ""}));
  EXPECT_EQ(ReadBytes(path), GetParam().content);
  EXPECT_EQ(folder_.Names(), std::set<std::string>{"animated.png"});
}

// The size cases use 19-byte rows. A 5 × 4 frame has room for 64 bytes and a 6 × 3 frame for 57,
// but `kFrameStream` holds 76. A 6 × 2 frame has room for 38 bytes, so two complete 19-byte
// streams fit that room yet still fail, because the second follows the first one's end.
INSTANTIATE_TEST_SUITE_P(
    Table, BadFrame,
    testing::Values(
        // The frame's data, checked as the image data is.
        BadFrameCase{"CorruptFrameData",
                     Animated({Fctl(0)}, {Fctl(1), Fdat(2, {0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0, 0})})},
        BadFrameCase{"BadZlibHeader",
                     Animated({}, {Fctl(0), Fdat(1, Flipped(kFrameStream, kFrameStream.size()))})},
        BadFrameCase{"BadAdler32", Animated({}, {Fctl(0), Fdat(1, Flipped(kFrameStream, 1))})},
        BadFrameCase{
            "TruncatedFrameData",
            Animated({}, {Fctl(0), Fdat(1, Bytes(kFrameStream.begin(), kFrameStream.end() - 5))})},
        BadFrameCase{"MoreDataThanTheFrameHasRoomFor",
                     Animated({}, {Fctl(0, 5, 4), Fdat(1, kFrameStream)})},
        BadFrameCase{"MoreRowsThanTheFrameHas",
                     Animated({}, {Fctl(0, 6, 3), Fdat(1, kFrameStream)})},
        BadFrameCase{"DataAfterTheFrameStream",
                     Animated({}, {Fctl(0), Fdat(1, Joined(kFrameStream, {0}))})},
        BadFrameCase{
            "ASecondStreamInTheFrame",
            Animated({}, {Fctl(0, 6, 2), Fdat(1, FrameStream(6, 1)), Fdat(2, FrameStream(6, 1))})},
        BadFrameCase{"AnEmptyFdat", Animated({}, {Fctl(0), Fdat(1, {})})},
        // Frames no decoder could show.
        BadFrameCase{"AFrameWithoutData", Animated({Fctl(0)}, {Fctl(1)})},
        BadFrameCase{"AFrameWithoutDataBeforeAnother",
                     Animated({}, {Fctl(0), Fctl(1), Fdat(2, kFrameStream)})},
        BadFrameCase{"AnFdatAfterTheImagesOwnFrame", Animated({Fctl(0)}, {Fdat(1, kFrameStream)})},
        BadFrameCase{"AnFdatBeforeTheImage", Animated({Fctl(0), Fdat(1, kFrameStream)}, {})},
        BadFrameCase{"AnFdatWithoutAnyFctl", Animated({}, {Fdat(0, kFrameStream)})},
        BadFrameCase{"TwoFctlsBeforeTheImage", Animated({Fctl(0), Fctl(1)}, {})},
        BadFrameCase{"AShortFctl",
                     Animated({}, {Chunk("fcTL", Bytes(25, 0)), Fdat(1, kFrameStream)})},
        BadFrameCase{"AnFdatWithoutItsNumber", Animated({}, {Fctl(0), Chunk("fdAT", {0, 0, 1})})}),
    table::CaseName());

// The frames are deflated side by side with the image data: the bytes must not depend on how
// many threads there are, nor on which frame finishes first.
TEST(Frames, SameBytesOnEveryThreadCount) {
  FillZopfliOptions();
  TempFolder folder;
  std::vector<Bytes> frames;
  // Frame i is (40 − 5i) × (30 − 3i) at offset (i, i), so the last one, 15 × 15 at (5, 5), still
  // lies inside 40 × 30. Each frame's stream is split after 20 bytes into two fdATs. Sequence
  // numbers run on from the image's fcTL at 0 without a gap.
  for (std::uint32_t i = 0; i < 6; ++i) {
    const std::uint32_t width = 40 - 5 * i, height = 30 - 3 * i;
    frames.push_back(Fctl(2 * i + 1, width, height, i, i));
    const Bytes stream = FrameStream(width, height, i);
    frames.push_back(Fdat(2 * i + 2, Bytes(stream.begin(), stream.begin() + 20)));
    frames.push_back(Fdat(2 * i + 3, Bytes(stream.begin() + 20, stream.end())));
  }
  const testpng::ImageFormat image{40, 30, 8, 2, 0};
  std::vector<Bytes> chunks = {Chunk("IHDR", testpng::IhdrData(image)),
                               Chunk("acTL", {0, 0, 0, 7, 0, 0, 0, 0}), Fctl(0, 40, 30),
                               Chunk("IDAT", FrameStream(40, 30, 99))};
  chunks.insert(chunks.end(), frames.begin(), frames.end());
  chunks.push_back(Chunk("IEND", {}));
  const Bytes input = testpng::Png(chunks);

  std::vector<Bytes> outputs;
  // One, two and five workers; each run gets a fresh copy of the same input.
  for (unsigned threads : {1u, 2u, 5u}) {
    SetWorkerCount(threads);
    std::string name = std::to_string(threads);  // appended to: GCC 12 warns on "t" + s
    name += ".png";
    const fs::path path = folder / name;
    WriteBytes(path, input);
    const Lines lines = RunFile(path, false);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(IsResultLine(lines[2])) << lines[2];
    outputs.push_back(ReadBytes(path));
  }
  // Passes 0 so that the loop's last count does not carry into later tests.
  SetWorkerCount(0);
  // IHDR and acTL, the image's fcTL, one IDAT, 12 frame chunks and IEND. The input had 18 frame
  // chunks (six fcTL and twelve fdAT), so the expected count is lower.
  EXPECT_EQ(testpng::ChunkTypes(outputs[0]).size(), 2 + 1 + 1 + 12 + 1u);
  EXPECT_EQ(outputs[1], outputs[0]);
  EXPECT_EQ(outputs[2], outputs[0]);
}
