// One file end to end: log lines, output layout and bytes, backups, and the file left untouched
// by every failure.
#include "file/recompress_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "file/options.h"
#include "platform/fault_injection.h"
#include "report/messages.h"
#include "tests/png_builder.h"
#include "tests/run_file.h"
#include "tests/table_case.h"
#include "tests/temp_folder.h"
#include "tests/zopfli_oracle.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/xattr.h>

#include <cstring>

namespace fs = std::filesystem;
using testpng::Bytes;
using testpng::Chunk;

namespace {

// Fills the Zopfli options once for the suite, before any test compares output with the oracle.
// TearDown removes any fault hook, so a hook left by one test, even one that stopped at a failed
// assertion, cannot make the next test's steps fail.
class RecompressTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { FillZopfliOptions(); }
  void TearDown() override { SetFaultHook(nullptr); }

  // Each test gets its own folder. Its Names() is how tests show that no temporary file or
  // unexpected backup is left behind.
  TempFolder folder_;
};

std::string Str(const fs::path& p) {
  return p.string();
}

// An 8 × 8 RGB image at 8 bits, not interlaced.
const testpng::ImageFormat kRgb{8, 8, 8, 2, 0};

}  // namespace

// The ratio is output over input as a percentage with two decimals: 875 / 1000 gives 87.50%. A
// file that grew shows more than 100%, so 4 / 3 gives 133.33%.
TEST(ResultLine, FormatsSizesAndRatioExactly) {
  EXPECT_EQ(ResultLine(1000, 875),
            "压缩文件完毕。    文件：1000 字节 -> 875 字节    压缩率：87.50%");
  EXPECT_EQ(ResultLine(3, 4), "压缩文件完毕。    文件：3 字节 -> 4 字节    压缩率：133.33%");
}

// --- Round trip over every colour type and bit depth ------------------------------------------

class RoundTrip : public RecompressTest,
                  public testing::WithParamInterface<testpng::ImageFormat> {};

// The input carries gAMA, tEXt and pHYs, and its stream is split over two IDATs. The expected
// layout keeps only IHDR, PLTE for palette images, one IDAT and IEND, so every other chunk is
// dropped and the IDATs are joined.
TEST_P(RoundTrip, KeepsTheImageDataAndWritesTheExpectedLayout) {
  const testpng::ImageFormat format = GetParam();
  const Bytes ihdr = Chunk("IHDR", testpng::IhdrData(format));
  const Bytes raw = testpng::RawImageData(format, 7);
  const Bytes idat = testpng::ZlibCompress(raw, 1);
  std::vector<Bytes> pieces = {ihdr, Chunk("gAMA", {0, 0, 0xB1, 0x8F}),
                               Chunk("tEXt", {'k', 0, 'v'})};
  Bytes plte;
  if (format.colourType == 3) {
    // The palette has 2^bitDepth entries of 3 bytes each: depth 4 gives 16 entries, 48 bytes.
    plte = Chunk("PLTE", Bytes(3 * (1u << format.bitDepth), 0x40));
    pieces.push_back(plte);
  }
  // Split the stream over two IDATs with a chunk between them.
  const std::size_t half = idat.size() / 2;
  // Splitting at half puts the first size / 2 bytes in the first IDAT and the rest, including the
  // Adler-32, in the second; a 1-byte stream would leave the first IDAT empty.
  pieces.push_back(Chunk("IDAT", Bytes(idat.begin(), idat.begin() + half)));
  pieces.push_back(Chunk("pHYs", Bytes(9, 1)));
  pieces.push_back(Chunk("IDAT", Bytes(idat.begin() + half, idat.end())));
  pieces.push_back(Chunk("IEND", {}));
  const Bytes input = testpng::Png(pieces);
  const fs::path path = folder_ / "image.png";
  WriteBytes(path, input);

  // The second argument asks for no backup. A success logs four lines: the path, the
  // about-to-recompress message, the result line, and an empty line.
  const Lines lines = RunFile(path, false);

  const Bytes output = ReadBytes(path);
  ASSERT_EQ(lines, (Lines{Str(path), messages::kAboutToRecompress,
                          ResultLine(static_cast<long long>(input.size()),
                                     static_cast<long long>(output.size())),
                          ""}));
  const std::vector<std::string> expectedTypes =
      format.colourType == 3 ? std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}
                             : std::vector<std::string>{"IHDR", "IDAT", "IEND"};
  EXPECT_EQ(testpng::ChunkTypes(output), expectedTypes);
  EXPECT_TRUE(testpng::AllCrcsValid(output));
  // IHDR must be copied byte for byte just after the 8-byte signature, and PLTE just after IHDR.
  EXPECT_TRUE(std::equal(ihdr.begin(), ihdr.end(), output.begin() + 8));
  if (!plte.empty()) {
    EXPECT_TRUE(std::equal(plte.begin(), plte.end(), output.begin() + 8 + ihdr.size()));
  }

  const Bytes stream = testpng::JoinedIdat(output);
  Bytes inflated;
  ASSERT_TRUE(testpng::Inflate(stream, inflated));
  EXPECT_EQ(inflated, raw);
  ASSERT_GE(stream.size(), 6u);
  // 0x78 means deflate with a 32 KiB window. With FLG 0x01, 0x7801 = 30721 = 31 × 991, as the zlib
  // header check requires, and its level bits are 0.
  EXPECT_EQ(stream[0], 0x78);
  EXPECT_EQ(stream[1], 0x01);
  // Between the 2-byte header and the 4-byte Adler-32, the deflate data must equal what the oracle
  // makes from the same options, byte for byte.
  EXPECT_EQ(Bytes(stream.begin() + 2, stream.end() - 4), OracleDeflate(g_options, raw));
  EXPECT_EQ(folder_.Names(), std::set<std::string>{"image.png"});
}

// There are 15 pairs of colour type and bit depth (grey 5, RGB 2, palette 4, grey with alpha 2,
// RGBA 2), each with and without Adam7: 30 formats, all 13 × 11.
std::vector<testpng::ImageFormat> AllFormats() {
  const std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> depths = {
      {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  std::vector<testpng::ImageFormat> formats;
  for (const auto& [colourType, bitDepths] : depths) {
    for (std::uint8_t depth : bitDepths) {
      for (std::uint8_t interlace : {0, 1})
        formats.push_back({13, 11, depth, colourType, interlace});
    }
  }
  return formats;
}

// Names such as Type3Depth4Adam7. std::to_string takes the uint8_t promoted to int, so the name
// gets digits and not a character.
INSTANTIATE_TEST_SUITE_P(EveryFormat, RoundTrip, testing::ValuesIn(AllFormats()),
                         [](const testing::TestParamInfo<testpng::ImageFormat>& info) {
                           return "Type" + std::to_string(info.param.colourType) + "Depth" +
                                  std::to_string(info.param.bitDepth) +
                                  (info.param.interlace ? "Adam7" : "");
                         });

TEST_F(RecompressTest, KeepsTheLastTrnsBetweenPlteAndIdat) {
  // A 6 × 4 palette image whose input has a tRNS before the IDAT and another after it, followed by
  // PLTE, iCCP and sRGB.
  const testpng::ImageFormat format{6, 4, 8, 3, 0};
  const Bytes lastTrns = Chunk("tRNS", {0, 128, 255});
  const Bytes input =
      testpng::Png({Chunk("IHDR", testpng::IhdrData(format)), Chunk("tRNS", {1}),
                    Chunk("IDAT", testpng::ZlibCompress(testpng::RawImageData(format, 3))),
                    lastTrns, Chunk("PLTE", Bytes(768, 9)), Chunk("iCCP", {'p', 0, 0}),
                    Chunk("sRGB", {0}), Chunk("IEND", {})});
  const fs::path path = folder_ / "palette.png";
  WriteBytes(path, input);
  RunFile(path, false);
  const Bytes output = ReadBytes(path);
  // The last tRNS is kept even though it came after the image data, and it is written between PLTE
  // and IDAT; the first tRNS, iCCP and sRGB are gone.
  EXPECT_EQ(testpng::ChunkTypes(output),
            (std::vector<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
  // Finding the whole chunk, CRC included, shows that the tRNS kept is {0, 128, 255} and not the
  // earlier {1}.
  EXPECT_NE(std::search(output.begin(), output.end(), lastTrns.begin(), lastTrns.end()),
            output.end());
}

// --- Animations (APNG) ------------------------------------------------------------------------

// An animation stays animated: its last acTL before the image data and every fcTL are kept in file
// order, those before the first IDAT before the new one and the rest after it. Each frame's data,
// however many fdATs it was spread over, becomes one fdAT holding exactly the zlib stream the
// image data would get for it (ZopfliCompress's deflate), and every fcTL and fdAT is numbered again
// from 0, the fcTL otherwise as it stood. An acTL after the image data, or frames without an acTL,
// are no animation and go like every other chunk.
namespace {

using table::PrintTo;

// One chunk of the expected output.
struct Written {
  // Same copies an input chunk as it is. Fctl is an input fcTL with a new sequence number. Fdat is
  // one frame's data recompressed into a single fdAT. NewIdat is the one IDAT made from the whole
  // image.
  enum Kind { Same, Fctl, Fdat, NewIdat } kind;
  int from = -1;               // Same: the input chunk; Fctl: the input's fcTL; Fdat: the frame's
                               // first fdAT in the input
  std::uint32_t sequence = 0;  // Fctl, Fdat: the number it is written with
};
Written Same(int from) {
  return {Written::Same, from};
}
Written Fctl(int from, std::uint32_t sequence) {
  return {Written::Fctl, from, sequence};
}
Written Fdat(int from, std::uint32_t sequence) {
  return {Written::Fdat, from, sequence};
}
// `from` keeps its default of -1 here; the NewIdat check never reads it.
const Written kNewIdat{Written::NewIdat};

struct AnimationCase {
  const char* name;
  std::vector<std::string> input;  // chunk types; each chunk's data tells it from the others
  std::vector<Written> output;
  std::uint8_t interlace = 0;  // of the image, so of every frame
};

class Animation : public RecompressTest, public testing::WithParamInterface<AnimationCase> {};

// Where the frames stand in the 6 × 4 image, taken in turn: the whole image, then smaller frames
// at an offset.
struct FrameRect {
  // The frame's width and height, then its x and y offset inside the image.
  std::uint32_t width, height, x, y;
};
// Each rectangle fits the 6 × 4 image: {1, 3, 5, 1} covers column 5 and rows 1 to 3. Frames take
// them in turn, wrapping after the fourth.
constexpr FrameRect kFrameRects[] = {{6, 4, 0, 0}, {3, 2, 2, 1}, {1, 3, 5, 1}, {6, 1, 0, 3}};

// The whole chunks of a PNG file image, after its signature.
std::vector<Bytes> WholeChunks(const Bytes& png) {
  std::vector<Bytes> chunks;
  // Steps from one chunk to the next by 12 + length: the length, type and CRC fields around the
  // data. It stops once fewer than 12 bytes remain. Lengths are taken as they stand, since this
  // only reads the rewrite's own output.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const std::size_t length = (std::size_t{png[at]} << 24) | (std::size_t{png[at + 1]} << 16) |
                               (std::size_t{png[at + 2]} << 8) | png[at + 3];
    chunks.emplace_back(png.begin() + at, png.begin() + at + 12 + length);
    at += 12 + length;
  }
  return chunks;
}

Bytes DataOf(const Bytes& chunk) {
  // Drops the 4 length and 4 type bytes in front and the 4 CRC bytes at the end.
  return Bytes(chunk.begin() + 8, chunk.end() - 4);
}

}  // namespace

TEST_P(Animation, KeepsTheAnimationAroundTheNewImageDataAndRecompressesEveryFrame) {
  const AnimationCase& c = GetParam();
  const testpng::ImageFormat format{6, 4, 8, 3, c.interlace};
  const Bytes raw = testpng::RawImageData(format, 5);
  const Bytes stream = testpng::ZlibCompress(raw);
  // The IDAT count, used to cut the image stream into that many pieces.
  const std::size_t idats = std::count(c.input.begin(), c.input.end(), "IDAT");
  std::vector<Bytes> chunks;
  // Each frame's raw scanlines, kept so that the Fdat check can ask the oracle for the stream that
  // frame should get.
  std::map<std::size_t, Bytes> frameRaw;  // by the input index of the frame's fcTL
  std::size_t idat = 0;
  std::size_t frame = 0;
  for (std::size_t i = 0; i < c.input.size(); ++i) {
    const std::string& type = c.input[i];
    Bytes data;
    if (type == "IHDR") {
      data = testpng::IhdrData(format);
    } else if (type == "IDAT") {  // the stream cut into as many pieces as there are IDATs
      // Piece k of n covers bytes size·k/n up to size·(k+1)/n: a 100-byte stream over 3 IDATs
      // gives 0–33, 33–66 and 66–100. Together the pieces cover every byte exactly once.
      data.assign(stream.begin() + stream.size() * idat / idats,
                  stream.begin() + stream.size() * (idat + 1) / idats);
      ++idat;
    } else if (type == "PLTE") {
      data = Bytes(768, 9);
    } else if (type == "fcTL") {
      // Sequence numbers as a careless writer left them: the rewrite numbers them again.
      const FrameRect rect = kFrameRects[frame % std::size(kFrameRects)];
      // The sequence numbers 40 + 3i and, for fdATs, 41 + 3i are distinct, never start at 0 and
      // are not consecutive, so the 0, 1, 2… expected in the output can only come from
      // renumbering. Dispose is frame % 3 and blend is frame % 2, so these copied fields differ
      // from frame to frame.
      data = testpng::FctlData(static_cast<std::uint32_t>(40 + 3 * i), rect.width, rect.height,
                               rect.x, rect.y, static_cast<std::uint8_t>(frame % 3),
                               static_cast<std::uint8_t>(frame % 2));
      // Frame data uses the frame's own size with the image's palette type and interlace, and a
      // seed of 20 + frame, so no two frames share pixels.
      frameRaw[i] = testpng::RawImageData({rect.width, rect.height, 8, 3, c.interlace},
                                          static_cast<std::uint32_t>(20 + frame));
      ++frame;
    } else if (type == "fdAT") {
      // The frame's stream cut into as many pieces as it has fdATs.
      std::size_t fctl = i;
      while (c.input[fctl] != "fcTL") --fctl;  // every case has one before its fdATs
      std::size_t pieces = 0, piece = 0;
      // Counts the fdATs from this frame's fcTL up to the next fcTL. `piece` is this fdAT's place
      // among them. In AFrameSpreadOverManyFdats the fcTL is at 3 and its fdATs at 4, 6, 7 and 8,
      // so the fdAT at 7 is piece 2 of 4.
      for (std::size_t j = fctl + 1; j < c.input.size() && c.input[j] != "fcTL"; ++j) {
        if (c.input[j] != "fdAT") continue;
        if (j < i) ++piece;
        ++pieces;
      }
      // Level 9 here and the default level for the image, so the input streams differ from the
      // oracle's stream that the output must hold.
      const Bytes frameStream = testpng::ZlibCompress(frameRaw.at(fctl), 9);
      data =
          testpng::FdatData(static_cast<std::uint32_t>(41 + 3 * i),
                            Bytes(frameStream.begin() + frameStream.size() * piece / pieces,
                                  frameStream.begin() + frameStream.size() * (piece + 1) / pieces));
    } else if (type != "IEND") {
      // Any other chunk gets 8 bytes whose fourth byte is its own index (chunks.size() equals i
      // here), so two acTL or two tEXt chunks differ and Same can tell which one was kept. IEND
      // keeps empty data.
      data = {0, 0, 0, static_cast<std::uint8_t>(chunks.size()), 1, 2, 3, 4};
    }
    chunks.push_back(Chunk(type, data));
  }
  const fs::path path = folder_ / "animated.png";
  WriteBytes(path, testpng::Png(chunks));
  const Lines lines = RunFile(path, false);
  // A success logs four lines. Otherwise the second line is the failure message, printed to tell
  // why.
  ASSERT_EQ(lines.size(), 4u) << lines[1];
  ASSERT_TRUE(IsResultLine(lines[2])) << lines[2];

  const Bytes output = ReadBytes(path);
  EXPECT_TRUE(testpng::AllCrcsValid(output));
  const std::vector<Bytes> written = WholeChunks(output);
  // On a count mismatch the output's chunk types are printed to show the layout actually written.
  ASSERT_EQ(written.size(), c.output.size()) << testing::PrintToString(testpng::ChunkTypes(output));
  for (std::size_t i = 0; i < written.size(); ++i) {
    const Written& expected = c.output[i];
    const auto from = static_cast<std::size_t>(expected.from);
    switch (expected.kind) {
      case Written::Same:
        EXPECT_EQ(written[i], chunks[from]) << "chunk " << i;
        break;
      case Written::Fctl: {
        // The expected fcTL is the input's data with only its first 4 bytes, the sequence number,
        // replaced. FdatData with no data is exactly that number in big-endian form.
        Bytes data = DataOf(chunks[from]);
        const Bytes number = testpng::FdatData(expected.sequence, {});
        std::copy(number.begin(), number.end(), data.begin());
        EXPECT_EQ(written[i], Chunk("fcTL", data)) << "chunk " << i;
        break;
      }
      case Written::Fdat: {
        // Walks back from the frame's first fdAT to its fcTL, whose input index keys the frame's
        // raw data.
        std::size_t fctl = from;
        while (c.input[fctl] != "fcTL") --fctl;
        const Bytes expectedData =
            testpng::FdatData(expected.sequence, OracleZlib(g_options, frameRaw.at(fctl)));
        EXPECT_EQ(written[i], Chunk("fdAT", expectedData)) << "chunk " << i;
        break;
      }
      case Written::NewIdat:
        EXPECT_EQ(written[i], Chunk("IDAT", OracleZlib(g_options, raw))) << "chunk " << i;
        break;
    }
  }
}

// In PaletteAndTransparencyGoFirst, the PLTE and tRNS at 2 and 3 are written before the acTL at 1.
// The fcTL at 4 becomes number 0, the IDATs at 5 and 6 become the new IDAT, and then fcTL 7 and
// fdAT 8 become 1 and 2. In the last two rows only IHDR, the new IDAT and IEND remain, so every
// fcTL, acTL and fdAT there is dropped.
INSTANTIATE_TEST_SUITE_P(
    Table, Animation,
    testing::Values(
        AnimationCase{"FramesAroundTheImage",
                      {"IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "fcTL", "fdAT", "IEND"},
                      {Same(0), Same(1), Fctl(2, 0), kNewIdat, Fctl(4, 1), Fdat(5, 2), Fctl(6, 3),
                       Fdat(7, 4), Same(8)}},
        AnimationCase{
            "PaletteAndTransparencyGoFirst",
            {"IHDR", "acTL", "PLTE", "tRNS", "fcTL", "IDAT", "IDAT", "fcTL", "fdAT", "IEND"},
            {Same(0), Same(2), Same(3), Same(1), Fctl(4, 0), kNewIdat, Fctl(7, 1), Fdat(8, 2),
             Same(9)}},
        AnimationCase{"TheLastActlBeforeTheImageWins",
                      {"IHDR", "acTL", "acTL", "fcTL", "IDAT", "IEND"},
                      {Same(0), Same(2), Fctl(3, 0), kNewIdat, Same(5)}},
        AnimationCase{
            "OtherChunksStillGo",
            {"IHDR", "tEXt", "acTL", "gAMA", "fcTL", "IDAT", "tEXt", "fcTL", "fdAT", "IEND"},
            {Same(0), Same(2), Fctl(4, 0), kNewIdat, Fctl(7, 1), Fdat(8, 2), Same(9)}},
        AnimationCase{"AFrameSpreadOverManyFdats",
                      {"IHDR", "acTL", "IDAT", "fcTL", "fdAT", "tEXt", "fdAT", "fdAT", "fdAT",
                       "fcTL", "fdAT", "fdAT", "IEND"},
                      {Same(0), Same(1), kNewIdat, Fctl(3, 0), Fdat(4, 1), Fctl(9, 2), Fdat(10, 3),
                       Same(12)}},
        AnimationCase{"SmallerFramesAtAnOffset",
                      {"IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "fcTL", "fdAT", "fcTL",
                       "fdAT", "IEND"},
                      {Same(0), Same(1), Fctl(2, 0), kNewIdat, Fctl(4, 1), Fdat(5, 2), Fctl(6, 3),
                       Fdat(7, 4), Fctl(8, 5), Fdat(9, 6), Same(10)}},
        AnimationCase{"InterlacedFrames",
                      {"IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "fdAT", "fcTL", "fdAT",
                       "fcTL", "fdAT", "IEND"},
                      {Same(0), Same(1), Fctl(2, 0), kNewIdat, Fctl(4, 1), Fdat(5, 2), Fctl(7, 3),
                       Fdat(8, 4), Fctl(9, 5), Fdat(10, 6), Same(11)},
                      1},
        AnimationCase{"AnActlAfterTheImageIsNoAnimation",
                      {"IHDR", "fcTL", "IDAT", "acTL", "fcTL", "fdAT", "IEND"},
                      {Same(0), kNewIdat, Same(6)}},
        AnimationCase{"FramesWithoutActlAreNoAnimation",
                      {"IHDR", "fcTL", "IDAT", "fdAT", "IEND"},
                      {Same(0), kNewIdat, Same(4)}}),
    table::CaseName());

TEST_F(RecompressTest, ImageDataThatInflatesToNothingStillGivesAReadableFile) {
  const Bytes input = testpng::Png({Chunk("IHDR", testpng::IhdrData(kRgb)),
                                    Chunk("IDAT", testpng::ZlibCompress({})), Chunk("IEND", {})});
  const fs::path path = folder_ / "empty.png";
  WriteBytes(path, input);
  const Lines lines = RunFile(path, false);
  ASSERT_EQ(lines.size(), 4u);
  // Starting it non-empty shows that the emptiness checked next comes from Inflate.
  Bytes inflated = {1};
  EXPECT_TRUE(testpng::Inflate(testpng::JoinedIdat(ReadBytes(path)), inflated));
  EXPECT_TRUE(inflated.empty());
}

// --- Inputs that are left untouched -----------------------------------------------------------

using table::PrintTo;

struct MalformedCase {
  const char* name;
  Bytes content;
  // The line expected between the path and the empty line; no about-to-recompress line comes
  // first.
  const char* line;
};

class Malformed : public RecompressTest, public testing::WithParamInterface<MalformedCase> {};

// A backup is asked for, yet a file that fails before the save leaves none: only bad.png remains.
TEST_P(Malformed, LogsTheFailureAndLeavesTheFileByteIdentical) {
  const fs::path path = folder_ / "bad.png";
  WriteBytes(path, GetParam().content);
  EXPECT_EQ(RunFile(path, true), (Lines{Str(path), GetParam().line, ""}));
  EXPECT_EQ(ReadBytes(path), GetParam().content);
  EXPECT_EQ(folder_.Names(), std::set<std::string>{"bad.png"});
}

const Bytes kIhdrRgb = Chunk("IHDR", testpng::IhdrData(kRgb));
const Bytes kRawRgb = testpng::RawImageData(kRgb, 5);
const Bytes kStreamRgb = testpng::ZlibCompress(kRawRgb);

Bytes WithIdat(const Bytes& stream, const Bytes& ihdr = kIhdrRgb) {
  return testpng::Png({ihdr, Chunk("IDAT", stream), Chunk("IEND", {})});
}
// XORs the byte that lies `fromEnd` bytes from the end with 0x55. With 1 that is the last byte of
// the Adler-32; with the stream's size it is the first byte, the zlib CMF.
Bytes Flipped(Bytes b, std::size_t fromEnd) {
  b[b.size() - fromEnd] ^= 0x55;
  return b;
}

// The rows separate kNotPng (empty, short, or a GIF signature), kNotValidPng (no IHDR, no IDAT, or
// the only IDAT behind a length that runs past the end or near 4 GiB) and kMalformedPng (streams
// that fail to inflate or check). In MoreDataThanTheCapacity the 8 × 8 RGB stream inflates to 8 ×
// (1 + 24) = 200 bytes, while a 1 × 1 RGB IHDR allows 1 + 3 = 4.
INSTANTIATE_TEST_SUITE_P(
    Table, Malformed,
    testing::Values(
        MalformedCase{"EmptyFile", {}, messages::kNotPng},
        MalformedCase{"SevenBytes", {0x89, 'P', 'N', 'G', 13, 10, 26}, messages::kNotPng},
        MalformedCase{
            "WrongSignature", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, messages::kNotPng},
        MalformedCase{"NoIhdr", testpng::Png({Chunk("IDAT", kStreamRgb)}), messages::kNotValidPng},
        MalformedCase{"NoIdat", testpng::Png({kIhdrRgb, Chunk("IEND", {})}),
                      messages::kNotValidPng},
        MalformedCase{"CorruptDeflate", WithIdat({0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}),
                      messages::kMalformedPng},
        MalformedCase{"BadZlibHeader", WithIdat(Flipped(kStreamRgb, kStreamRgb.size())),
                      messages::kMalformedPng},
        MalformedCase{"BadAdler32", WithIdat(Flipped(kStreamRgb, 1)), messages::kMalformedPng},
        MalformedCase{
            "TruncatedStream",
            WithIdat(Bytes(kStreamRgb.begin(), kStreamRgb.begin() + kStreamRgb.size() / 2)),
            messages::kMalformedPng},
        MalformedCase{"MoreDataThanTheCapacity",
                      WithIdat(kStreamRgb, Chunk("IHDR", testpng::IhdrData({1, 1, 8, 2, 0}))),
                      messages::kMalformedPng},
        MalformedCase{"IdatRunsPastTheEnd",
                      testpng::Png({kIhdrRgb, {0, 0, 0x10, 0, 'I', 'D', 'A', 'T', 1, 2, 3}}),
                      messages::kNotValidPng},
        MalformedCase{"LengthNear4GiB",
                      testpng::Png({kIhdrRgb,
                                    {0xFF, 0xFF, 0xFF, 0xF8, 'I', 'D', 'A', 'T'},
                                    Chunk("IDAT", kStreamRgb)}),
                      messages::kNotValidPng}),
    table::CaseName());

// A directory named like a PNG and a missing path both log the cannot-open message, and nothing is
// created beside them.
TEST_F(RecompressTest, OnlyRegularFilesAreOpened) {
  const fs::path folderNamedPng = folder_ / "x.png";
  fs::create_directory(folderNamedPng);
  EXPECT_EQ(RunFile(folderNamedPng, true), (Lines{Str(folderNamedPng), messages::kCannotOpen, ""}));
  const fs::path missing = folder_ / "missing.png";
  EXPECT_EQ(RunFile(missing, true), (Lines{Str(missing), messages::kCannotOpen, ""}));
  EXPECT_EQ(folder_.Names(), std::set<std::string>{"x.png"});
}

TEST_F(RecompressTest, RefusesFilesOf2GiBWithoutReadingThem) {
  const fs::path path = folder_ / "huge.png";
  WriteBytes(path, testpng::SimplePng(kRgb));
  // 2^31 bytes is 2 GiB. It is refused with the cannot-open message, and the file keeps its size.
  fs::resize_file(path, std::uintmax_t{1} << 31);  // sparse: no disk space used
  EXPECT_EQ(RunFile(path, true), (Lines{Str(path), messages::kCannotOpen, ""}));
  EXPECT_EQ(fs::file_size(path), std::uintmax_t{1} << 31);
}

// --- Backups ----------------------------------------------------------------------------------

TEST_F(RecompressTest, BackupKeepsTheUntouchedFileUnderAnUnderscoreName) {
  // The backup takes the file's name with "_" in front, in the same folder, and holds the bytes as
  // they were before the rewrite.
  const Bytes input = testpng::SimplePng(kRgb);
  const fs::path path = folder_ / "a.png";
  WriteBytes(path, input);
  ASSERT_EQ(RunFile(path, true).size(), 4u);
  EXPECT_EQ(ReadBytes(folder_ / "_a.png"), input);
  EXPECT_NE(ReadBytes(path), input);
  EXPECT_EQ(folder_.Names(), (std::set<std::string>{"a.png", "_a.png"}));
}

TEST_F(RecompressTest, AnOlderBackupStaysUntouchedAndTheFileIsStillRewritten) {
  const Bytes input = testpng::SimplePng(kRgb);
  const Bytes older = {'o', 'l', 'd'};
  WriteBytes(folder_ / "a.png", input);
  WriteBytes(folder_ / "_a.png", older);
  const Lines lines = RunFile(folder_ / "a.png", true);
  // rfind with position 0 returning 0 means the line starts with the success text, whatever
  // numbers follow.
  EXPECT_EQ(lines[2].rfind("压缩文件完毕。", 0), 0u);
  EXPECT_EQ(ReadBytes(folder_ / "_a.png"), older);
  EXPECT_NE(ReadBytes(folder_ / "a.png"), input);
}

TEST_F(RecompressTest, NoBackupWhenNotAsked) {
  WriteBytes(folder_ / "a.png", testpng::SimplePng(kRgb));
  RunFile(folder_ / "a.png", false);
  EXPECT_EQ(folder_.Names(), std::set<std::string>{"a.png"});
}

TEST_F(RecompressTest, KeepsPermissionBits) {
  const fs::path path = folder_ / "private.png";
  WriteBytes(path, testpng::SimplePng(kRgb));
  chmod(path.c_str(), 0640);
  RunFile(path, false);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // Only the permission bits, st_mode & 07777, are compared, so the file type bits play no part.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(RecompressTest, ASymbolicLinkStaysALinkAndItsTargetIsRewritten) {
  const Bytes input = testpng::SimplePng(kRgb);
  fs::create_directory(folder_ / "real");
  WriteBytes(folder_ / "real" / "a.png", input);
  fs::create_symlink("real/a.png", folder_ / "link.png");
  // The log shows the link's path. The backup is made beside the target, in real/, and the link
  // still resolves to the rewritten target.
  const Lines lines = RunFile(folder_ / "link.png", true);
  EXPECT_EQ(lines[0], Str(folder_ / "link.png"));
  EXPECT_TRUE(fs::is_symlink(folder_ / "link.png"));
  EXPECT_EQ(ReadBytes(folder_ / "real" / "_a.png"), input);
  EXPECT_EQ(ReadBytes(folder_ / "link.png"), ReadBytes(folder_ / "real" / "a.png"));
  EXPECT_NE(ReadBytes(folder_ / "real" / "a.png"), input);
}

// --- Failures while saving --------------------------------------------------------------------

struct SaveFault {
  // The step made to fail, whether a backup is asked for, and whether times must be kept.
  FaultPoint point;
  bool backup;
  bool keepTimes = false;
};

class SaveFailure : public RecompressTest, public testing::WithParamInterface<SaveFault> {};

// The failing step read by FailAt; each test sets it before it installs the hook.
FaultPoint g_failingPoint;
// Returning true makes the save step at `point` fail. The path and the number are ignored, so the
// step fails for every file.
bool FailAt(FaultPoint point, const fs::path&, std::uint64_t) {
  return point == g_failingPoint;
}

// Every failure logs the about-to-recompress line and then the save-failed line. The original
// stays byte for byte, and no temporary file or backup is left.
TEST_P(SaveFailure, LeavesTheOriginalUntouchedAndNoLeftovers) {
  const Bytes input = testpng::SimplePng(kRgb);
  const fs::path path = folder_ / "a.png";
  WriteBytes(path, input);
  g_failingPoint = GetParam().point;
  SetFaultHook(FailAt);
  EXPECT_EQ(
      RunFile(path, SaveChoices{.backup = GetParam().backup, .keepTimes = GetParam().keepTimes}),
      (Lines{Str(path), messages::kAboutToRecompress, messages::kSaveFailed, ""}));
  EXPECT_EQ(ReadBytes(path), input);
  EXPECT_EQ(folder_.Names(), std::set<std::string>{"a.png"});
}

std::string Describe(const SaveFault& fault) {
  // Names such as WriteWithBackup. keepTimes is not part of the name, and the rows stay distinct
  // because Times appears in only one of them.
  return std::string(FaultPointName(fault.point)) + (fault.backup ? "WithBackup" : "");
}
void PrintTo(const SaveFault& fault, std::ostream* os) {
  *os << Describe(fault);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveFailure,
    testing::Values(SaveFault{.point = FaultPoint::CreateTemp, .backup = true},
                    SaveFault{.point = FaultPoint::Write, .backup = false},
                    SaveFault{.point = FaultPoint::Write, .backup = true},
                    SaveFault{.point = FaultPoint::Close, .backup = true},
                    // --preserve: times that can't be set fail the file.
                    SaveFault{.point = FaultPoint::Times, .backup = true, .keepTimes = true},
                    SaveFault{.point = FaultPoint::Replace, .backup = false},
                    SaveFault{.point = FaultPoint::Replace, .backup = true},
                    // No backup could be made: without one the original's
                    // other chunks would be gone.
                    SaveFault{.point = FaultPoint::Backup, .backup = true}),
    [](const testing::TestParamInfo<SaveFault>& info) { return Describe(info.param); });

// The backup is made, then the move fails; meanwhile another program has put its own file under
// the backup's name. The undo removes the backup only while the name still names the file the save
// made: the other program's file stays. With links refused the backup is a copy, checked the same.
fs::path g_backupToReplace;
// At Replace it puts another file under the backup's name by a rename, then fails the move. Any
// other step fails only when it is g_failingPoint; with Link that makes the backup a copy.
bool ReplaceTheBackupThenFail(FaultPoint point, const fs::path&, std::uint64_t) {
  if (point != FaultPoint::Replace) return point == g_failingPoint;
  const fs::path theirs = g_backupToReplace.parent_path() / "theirs";
  WriteBytes(theirs, {'t', 'h', 'e', 'i', 'r', 's'});
  fs::rename(theirs, g_backupToReplace);
  return true;
}

TEST_F(RecompressTest, AFailedSaveRemovesOnlyTheBackupItMade) {
  // In the Replace pass only the move fails, so the backup is a link. In the Link pass links are
  // refused as well, and the backup is a copy.
  for (const FaultPoint refused : {FaultPoint::Replace, FaultPoint::Link}) {
    const Bytes input = testpng::SimplePng(kRgb);
    const fs::path path = folder_ / "a.png";
    WriteBytes(path, input);
    g_backupToReplace = folder_ / "_a.png";
    g_failingPoint = refused;  // Link: the backup is a copy
    SetFaultHook(ReplaceTheBackupThenFail);
    EXPECT_EQ(RunFile(path, SaveChoices{.backup = true}),
              (Lines{Str(path), messages::kAboutToRecompress, messages::kSaveFailed, ""}));
    SetFaultHook(nullptr);
    EXPECT_EQ(ReadBytes(path), input);
    EXPECT_EQ(ReadBytes(folder_ / "_a.png"), (Bytes{'t', 'h', 'e', 'i', 'r', 's'}));
    EXPECT_EQ(folder_.Names(), (std::set<std::string>{"_a.png", "a.png"}));
    // Removing the other program's file lets the next pass start with no backup in place.
    fs::remove(folder_ / "_a.png");
  }
}

// A dry run stops at the save, before its first step: with every step of the save made to fail,
// the file is still recompressed and logged as rewritten, and nothing on disk changes.
TEST_F(RecompressTest, ADryRunTakesNoStepOfTheSave) {
  const Bytes input = testpng::SimplePng(kRgb);
  const fs::path path = folder_ / "a.png";
  WriteBytes(path, input);
  // Every step fails except opening and reading. Any save step taken would therefore end in the
  // save-failed line, which the result line shows never came.
  SetFaultHook([](FaultPoint point, const fs::path&, std::uint64_t) {
    return point != FaultPoint::OpenForReading && point != FaultPoint::Read;
  });
  // write = false makes the run dry, while backup and keepTimes are still asked for.
  const Lines lines = RunFile(path, SaveChoices{.backup = true, .write = false, .keepTimes = true});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(IsResultLine(lines[2])) << lines[2];
  EXPECT_EQ(ReadBytes(path), input);
  EXPECT_EQ(folder_.Names(), std::set<std::string>{"a.png"});
}

TEST_F(RecompressTest, AFailedReadLeavesTheFileAlone) {
  const Bytes input = testpng::SimplePng(kRgb);
  WriteBytes(folder_ / "a.png", input);
  g_failingPoint = FaultPoint::Read;
  SetFaultHook(FailAt);
  // A failed read logs only the cannot-open message, with no about-to-recompress line.
  EXPECT_EQ(RunFile(folder_ / "a.png", true),
            (Lines{Str(folder_ / "a.png"), messages::kCannotOpen, ""}));
  EXPECT_EQ(ReadBytes(folder_ / "a.png"), input);
}

// --- A file changed by another program while it is recompressed ---------------------------------
// Whenever the change comes, up to the last check before the move, the newer content stays under
// the name, nothing else is left, and the file fails.

enum class Change { InPlace, RenamedOver, Deleted };

struct ChangedCase {
  const char* name;
  // Which save step triggers the change.
  FaultPoint when;  // the change happens as the save reaches this point for the file
  int occurrence;   // at its n-th call for the file (Identify: 1 before the backup, 2 before
                    // the move)
  Change change;
  // Whether a backup is asked for.
  bool backup;
  bool linksRefused;  // the backup is then a copy
};

void PrintTo(const ChangedCase& c, std::ostream* out) {
  *out << c.name;
}

// The hook takes no arguments beyond the step, path and number, so the case, the path, the newer
// content and the call count are kept here and reset by each test.
const ChangedCase* g_changed = nullptr;
fs::path g_changedPath;
Bytes g_newer;
int g_calls = 0;

// When the case refuses links, every Link for this file fails. Otherwise the change happens once,
// at the occurrence-th call of `when` for this path. Thanks to short-circuiting, g_calls counts
// only calls for that step and path. Returning false lets the step itself go on, so the rewrite
// must notice the change on its own.
bool ChangeTheFile(FaultPoint point, const fs::path& path, std::uint64_t) {
  if (point == FaultPoint::Link && g_changed->linksRefused && path == g_changedPath) return true;
  if (point != g_changed->when || path != g_changedPath || ++g_calls != g_changed->occurrence) {
    return false;
  }
  switch (g_changed->change) {
    case Change::InPlace: {  // same size, same file: only the times tell
      // Writes the newer bytes over the same file, which has the same size, so only its content
      // and times change.
      std::FILE* file = std::fopen(path.c_str(), "r+b");
      std::fwrite(g_newer.data(), 1, g_newer.size(), file);
      std::fclose(file);
      break;
    }
    case Change::RenamedOver:
      // Puts a new file under the name, so the name now points to a different file.
      WriteBytes(path.string() + ".new", g_newer);
      fs::rename(path.string() + ".new", path);
      break;
    case Change::Deleted:
      fs::remove(path);
      break;
  }
  return false;
}

class ChangedWhileRecompressed : public RecompressTest,
                                 public testing::WithParamInterface<ChangedCase> {};

TEST_P(ChangedWhileRecompressed, KeepsTheNewerContentAndFails) {
  const ChangedCase& c = GetParam();
  const Bytes original = testpng::SimplePng(kRgb);
  g_newer = original;
  // The newer content has the same length and differs in one byte, 20 bytes from the end, so the
  // file's size alone cannot reveal the change.
  g_newer[g_newer.size() - 20] ^= 0xFF;
  g_changedPath = folder_ / "a.png";
  WriteBytes(g_changedPath, original);
  // Written long ago, as files usually are: a change now moves its times on.
  fs::last_write_time(g_changedPath, fs::file_time_type::clock::now() - std::chrono::hours(24));
  g_changed = &c;
  g_calls = 0;
  SetFaultHook(ChangeTheFile);

  EXPECT_EQ(RunFile(g_changedPath, c.backup),
            (Lines{Str(g_changedPath), messages::kAboutToRecompress, messages::kSaveFailed, ""}));
  // This shows the hook reached its step; otherwise a case could pass with no change ever made.
  EXPECT_EQ(g_calls, c.occurrence) << "the change was made";
  if (c.change == Change::Deleted) {
    // A file deleted before the move is not brought back, and no backup of it stays.
    EXPECT_EQ(folder_.Names(), std::set<std::string>{});
  } else {
    EXPECT_EQ(ReadBytes(g_changedPath), g_newer);
    EXPECT_EQ(folder_.Names(), std::set<std::string>{"a.png"});
  }
}

// Identify's first call comes before the backup and its second before the move. Link and Replace
// are the backup's link and the move itself. The cases cover in-place and renamed-over changes at
// each of these steps, with and without a backup, and one deletion.
INSTANTIATE_TEST_SUITE_P(
    Table, ChangedWhileRecompressed,
    testing::Values(ChangedCase{.name = "InPlaceBeforeTheBackup",
                                .when = FaultPoint::Identify,
                                .occurrence = 1,
                                .change = Change::InPlace,
                                .backup = true,
                                .linksRefused = false},
                    ChangedCase{.name = "RenamedOverBeforeTheBackup",
                                .when = FaultPoint::Identify,
                                .occurrence = 1,
                                .change = Change::RenamedOver,
                                .backup = true,
                                .linksRefused = false},
                    ChangedCase{.name = "InPlaceJustBeforeTheLink",
                                .when = FaultPoint::Link,
                                .occurrence = 1,
                                .change = Change::InPlace,
                                .backup = true,
                                .linksRefused = false},
                    ChangedCase{.name = "RenamedOverJustBeforeTheLink",
                                .when = FaultPoint::Link,
                                .occurrence = 1,
                                .change = Change::RenamedOver,
                                .backup = true,
                                .linksRefused = false},
                    // After the last check, as the move begins: the name is exchanged with the
                    // new file, and what came out is not the file read, so it goes back.
                    ChangedCase{.name = "RenamedOverAsTheMoveBegins",
                                .when = FaultPoint::Replace,
                                .occurrence = 1,
                                .change = Change::RenamedOver,
                                .backup = true,
                                .linksRefused = false},
                    ChangedCase{.name = "RenamedOverAsTheMoveBeginsWithoutBackup",
                                .when = FaultPoint::Replace,
                                .occurrence = 1,
                                .change = Change::RenamedOver,
                                .backup = false,
                                .linksRefused = false},
                    ChangedCase{.name = "InPlaceBeforeTheMove",
                                .when = FaultPoint::Identify,
                                .occurrence = 2,
                                .change = Change::InPlace,
                                .backup = true,
                                .linksRefused = false},
                    ChangedCase{.name = "RenamedOverBeforeTheMoveWithoutBackup",
                                .when = FaultPoint::Identify,
                                .occurrence = 2,
                                .change = Change::RenamedOver,
                                .backup = false,
                                .linksRefused = false},
                    ChangedCase{.name = "RenamedOverBeforeTheMoveAfterACopiedBackup",
                                .when = FaultPoint::Identify,
                                .occurrence = 2,
                                .change = Change::RenamedOver,
                                .backup = true,
                                .linksRefused = true},
                    ChangedCase{.name = "DeletedBeforeTheMove",
                                .when = FaultPoint::Identify,
                                .occurrence = 2,
                                .change = Change::Deleted,
                                .backup = true,
                                .linksRefused = false}),
    [](const testing::TestParamInfo<ChangedCase>& info) { return std::string(info.param.name); });

// --- Backups where hard links are refused -------------------------------------------------------

bool LinksRefusedAndOriginalChecked(FaultPoint point, const fs::path& path, std::uint64_t) {
  // Just before the move, the original is still whole under its own name.
  if (point == FaultPoint::Replace) {
    // `path` is taken as the file's own name here; a copied backup must not have moved or changed
    // it by now.
    EXPECT_EQ(ReadBytes(path), g_newer);
  }
  // Every Link fails, so the backup has to be made as a copy.
  return point == FaultPoint::Link;
}

TEST_F(RecompressTest, ACopiedBackupHasTheOriginalsBytesBitsAndTime) {
  // Weeks ago; half a second before 1970 (negative seconds with a fraction); the year 2300.
  for (const timespec when : {timespec{1'700'000'000, 123'456'789}, timespec{-1, 500'000'000},
                              timespec{10'413'792'000, 250'000'000}}) {
    // The loop's seconds label any failure with the time being tested.
    SCOPED_TRACE(when.tv_sec);
    const Bytes input = testpng::SimplePng(kRgb);
    const fs::path path = folder_ / "a.png";
    const fs::path backup = folder_ / "_a.png";
    WriteBytes(path, input);
    chmod(path.c_str(), 0640);
    // UTIME_OMIT leaves the access time as it is, and the modification time is set to `when` with
    // its nanoseconds.
    const timespec times[2] = {{0, UTIME_OMIT}, when};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    g_newer = input;  // what the hook expects to find under the name
    SetFaultHook(LinksRefusedAndOriginalChecked);

    const Lines lines = RunFile(path, true);

    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(IsResultLine(lines[2])) << lines[2];
    EXPECT_EQ(ReadBytes(backup), input);
    struct stat info, original;
    ASSERT_EQ(stat(backup.c_str(), &info), 0);
    ASSERT_EQ(stat(path.c_str(), &original), 0);
    // Different inode numbers show the backup is a separate file and not a hard link to the
    // original.
    EXPECT_NE(info.st_ino, original.st_ino) << "a copy, not a link";
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // Both seconds and nanoseconds must match, including the negative second with half a second of
    // fraction.
    EXPECT_EQ(info.st_mtim.tv_sec, when.tv_sec);
    EXPECT_EQ(info.st_mtim.tv_nsec, when.tv_nsec);
    EXPECT_EQ(folder_.Names(), (std::set<std::string>{"a.png", "_a.png"}));
    fs::remove(backup);
  }
}

TEST_F(RecompressTest, AnOlderBackupIsNeverReplacedByACopy) {
  const Bytes input = testpng::SimplePng(kRgb);
  WriteBytes(folder_ / "a.png", input);
  WriteBytes(folder_ / "_a.png", {'o', 'l', 'd'});
  // With links refused and an older _a.png present, the backup would have to be a copy; the older
  // file is still kept as it is.
  g_failingPoint = FaultPoint::Link;
  SetFaultHook(FailAt);
  const Lines lines = RunFile(folder_ / "a.png", true);
  EXPECT_EQ(lines[2].rfind("压缩文件完毕。", 0), 0u) << lines[2];
  EXPECT_EQ(ReadBytes(folder_ / "_a.png"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(folder_.Names(), (std::set<std::string>{"a.png", "_a.png"}));
}

// --- Who may read the file ----------------------------------------------------------------------

// The access ACL of `path` as text ("user::rw-,user:4646:---,..."), "" when it has none to give.
std::string AclText(const fs::path& path) {
  // A null result means no ACL could be read, which gives "". Both the text and the ACL are freed
  // with acl_free.
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return "";
  char* text = acl_to_any_text(acl, nullptr, ',', 0);
  std::string result = text != nullptr ? text : "";
  acl_free(text);
  acl_free(acl);
  return result;
}

void SetAcl(const fs::path& path, acl_type_t type, const char* text) {
  acl_t acl = acl_from_text(text);
  ASSERT_NE(acl, nullptr) << text;
  ASSERT_EQ(acl_set_file(path.c_str(), type, acl), 0) << text << ": " << std::strerror(errno);
  acl_free(acl);
}

std::string Attribute(const fs::path& path, const char* name) {
  char value[64];
  // Reads at most 64 bytes. A failure, such as a missing attribute or a longer value, gives
  // "(none)".
  const ssize_t size = getxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(size));
}

// In a folder whose default ACL lets user 4646 read every new file: a file its own ACL hides from
// that user stays hidden, and a file with none gets none (the new file's inherited ACL is
// replaced), with its extended attributes; the backup, linked or copied, alike.
TEST_F(RecompressTest, KeepsTheAccessAclAndTheExtendedAttributes) {
  const fs::path pics = folder_ / "pics";
  fs::create_directory(pics);
  struct File {
    const char* name;
    mode_t mode;
    const char* acl;  // nullptr: none beyond the bits
  };
  // CreateTemp never fails here, because the hook fails only Link and only while g_failingPoint is
  // Link. So the first pass links the backup and the second copies it.
  for (const FaultPoint linksRefused : {FaultPoint::CreateTemp, FaultPoint::Link}) {
    const bool copied = linksRefused == FaultPoint::Link;
    // hidden.png's ACL denies user 4646 and has a mask of r--. private.png has only its 0600 bits,
    // and no ACL of its own.
    for (const File& file : {File{"hidden.png", 0644, "u::rw-,u:4646:---,g::r--,m::r--,o::r--"},
                             File{"private.png", 0600, nullptr}}) {
      const fs::path path = pics / file.name;
      const Bytes input = testpng::SimplePng(kRgb);
      // No named entry in the default ACL while the file is written, so it starts with only what
      // it is given next.
      SetAcl(pics, ACL_TYPE_DEFAULT, "u::rwx,g::r-x,o::---");  // none while the file is made
      WriteBytes(path, input);
      ASSERT_EQ(chmod(path.c_str(), file.mode), 0);
      if (file.acl != nullptr) SetAcl(path, ACL_TYPE_ACCESS, file.acl);
      ASSERT_EQ(setxattr(path.c_str(), "user.note", "kept", 4, 0), 0) << std::strerror(errno);
      // Now every new file in pics inherits read access for user 4646. The rewritten file and a
      // copied backup must come out with `before`, not with this.
      SetAcl(pics, ACL_TYPE_DEFAULT, "u::rwx,u:4646:r--,g::r-x,m::r-x,o::---");
      const std::string before = AclText(path);
      g_failingPoint = linksRefused;  // CreateTemp: never asked before the file is read
      SetFaultHook([](FaultPoint point, const fs::path&, std::uint64_t) {
        return point == FaultPoint::Link && g_failingPoint == FaultPoint::Link;
      });
      const Lines lines = RunFile(path, true);
      SetFaultHook(nullptr);
      ASSERT_EQ(lines.size(), 4u);
      EXPECT_TRUE(IsResultLine(lines[2])) << lines[2];
      for (const fs::path& now : {path, pics / (std::string("_") + file.name)}) {
        EXPECT_EQ(AclText(now), before) << now << (copied ? " (copied backup)" : "");
        EXPECT_EQ(Attribute(now, "user.note"), "kept") << now;
        struct stat info;
        ASSERT_EQ(stat(now.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, file.mode) << now;
      }
      EXPECT_NE(ReadBytes(path), input);
      // Emptying pics starts each file and each pass with no backup left from the one before.
      fs::remove_all(pics);
      fs::create_directory(pics);
    }
  }
}

TEST_F(RecompressTest, KeepsTheGroupAndTheBitsOfASharedFile) {
  // chown to another owner and group needs root, so the test is skipped otherwise.
  if (geteuid() != 0) GTEST_SKIP() << "giving a file another owner and group needs root";
  const fs::path path = folder_ / "shared.png";
  WriteBytes(path, testpng::SimplePng(kRgb));
  ASSERT_EQ(chown(path.c_str(), 4242, 4343), 0);
  // 02660 includes the setgid bit, which must survive along with the owner and the group.
  ASSERT_EQ(chmod(path.c_str(), 02660), 0);
  ASSERT_EQ(RunFile(path, true).size(), 4u);
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_gid, 4343u);
  EXPECT_EQ(info.st_uid, 4242u);
  EXPECT_EQ(info.st_mode & 07777, 02660u);
}
