// The console's -O in memory: each reduction and each filter strategy keeps every pixel as libpng
// reads it, and the new stream is libzopfli's own for the data chosen; files the optimisation
// does not take get the default rewrite; the bytes do not depend on the thread count.
#include "optimize/optimize.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "file/options.h"
#include "optimize/pixel_proof.h"
#include "report/messages.h"
#include "support/thread_pool.h"
#include "tests/pixel_png.h"
#include "tests/table_case.h"
#include "tests/zopfli_oracle.h"

using testpng::Bytes;
using testpng::ImageFormat;
using testpng::SampleAt;

namespace {

using table::PrintTo;

// What one OptimizePng call gives back: its outcome, the bytes it wrote, and every line it logged,
// in the order logged.
struct Optimised {
  RewriteOutcome outcome;
  Bytes file;
  std::vector<std::string> lines;
};

// Runs OptimizePng the way a file's reader starts it, with the reservation already charged for the
// input's bytes, under whatever budget the test has set. The log writes into result.lines through
// the captured reference, so result must outlive the call, which it does.
Optimised Optimise(const Bytes& png, const OptimizeSettings& settings = {}) {
  Optimised result{};
  const Log log([&result](std::string_view line) { result.lines.emplace_back(line); });
  MemoryReservation memory;
  EXPECT_TRUE(memory.Reserve(png.size()));
  result.outcome = OptimizePng(log, png, g_options, memory, result.file, settings);
  return result;
}

// The bytes the plain RewritePng writes for the same input under the same opening charge; the
// cases below that expect no optimisation compare against it, so both must be run with the same
// g_options.
Bytes DefaultRewrite(const Bytes& png) {
  const Log log([](std::string_view) {});
  MemoryReservation memory;
  EXPECT_TRUE(memory.Reserve(png.size()));
  Bytes out;
  EXPECT_EQ(RewritePng(log, png, g_options, memory, out), RewriteOutcome::Rewritten);
  return out;
}

// Colour type, bit depth and interlace method of a file's IHDR.
struct Header {
  int colourType, bitDepth, interlace;
};
// Reads fixed offsets that hold only when IHDR is the first chunk: 8 signature bytes, 4 length, 4
// type, then width at 16 and height at 20, so depth is byte 24, colour type 25 and interlace 28.
// at() throws on a file shorter than 29 bytes.
Header HeaderOf(const Bytes& png) {
  return {png.at(25), png.at(24), png.at(28)};
}

// The filtered image data of a file and its filter type per row (a non-interlaced file).
Bytes RawOf(const Bytes& png) {
  // Each row is one filter-type byte followed by its packed samples; a failed inflate is recorded
  // as a failure and whatever was inflated is still returned.
  Bytes raw;
  EXPECT_TRUE(testpng::Inflate(testpng::JoinedIdat(png), raw));
  return raw;
}

// The result is smaller, shows libpng the original's pixels, has valid chunks, and its stream is
// what libzopfli writes for the filtered data it holds.
// A result that can't be smaller (a picture of a few bytes) is at most as large.
void ExpectProvenResult(const Bytes& original, const Optimised& result, bool smaller = true) {
  // Nothing after this means anything unless a file was written, so an ASSERT ends the helper
  // here.
  ASSERT_EQ(result.outcome, RewriteOutcome::Rewritten);
  EXPECT_EQ(result.lines, std::vector<std::string>{messages::kAboutToRecompress});
  if (smaller) {
    EXPECT_LT(result.file.size(), original.size());
  } else {
    EXPECT_LE(result.file.size(), original.size());
  }
  EXPECT_TRUE(testpng::AllCrcsValid(result.file));
  DecodedPicture before, after;
  // Both files go through libpng with the same setting, so any change of colour type, depth,
  // palette or key is judged on the RGBA pixels alone.
  ASSERT_TRUE(DecodeWithLibpng(original, true, before));
  ASSERT_TRUE(DecodeWithLibpng(result.file, true, after));
  EXPECT_EQ(before.width, after.width);
  EXPECT_EQ(before.height, after.height);
  EXPECT_TRUE(before.rgba == after.rgba) << "pixels differ";
  // The IDAT stream is zlib: a 2-byte header and a 4-byte Adler-32 trailer around the deflate
  // data. The size check keeps the begin() + 2 and end() - 4 iterators from crossing on a stream
  // too short to hold both.
  const Bytes stream = testpng::JoinedIdat(result.file);
  ASSERT_GT(stream.size(), 6u);
  EXPECT_EQ(Bytes(stream.begin() + 2, stream.end() - 4),
            OracleDeflate(g_options, RawOf(result.file)));
}

// The options are filled once for the suite, before any test uses g_options.
class OptimizeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { FillZopfliOptions(); }
};

// ---- Reductions ----

struct ReductionCase {
  const char* name;
  ImageFormat format;
  SampleAt sample;
  // Some cases accept grey or palette at the same depth, since either can be the smaller file.
  std::set<std::pair<int, int>> expected;  // colour type and depth; empty: any
  // Passed to PngOfSamples as the PLTE and tRNS data; empty gives no such chunk.
  Bytes palette = {};
  Bytes transparency = {};
  bool expectKey = false;  // a tRNS chunk in a result without a palette
  bool smaller = true;     // false: too small to shrink
};

class Reduction : public OptimizeTest, public testing::WithParamInterface<ReductionCase> {};

std::vector<std::string> ChunkTypes(const Bytes& png) {
  return testpng::ChunkTypes(png);
}

}  // namespace

// Each case builds its picture from the sample function, optimises it, and checks the proof, then
// the kind of image chosen and which chunks it carries.
TEST_P(Reduction, KeepsEveryPixel) {
  const ReductionCase& c = GetParam();
  const Bytes original = testpng::PngOfSamples(c.format, c.sample, c.palette, c.transparency);
  const Optimised result = Optimise(original);
  ExpectProvenResult(original, result, c.smaller);
  const Header header = HeaderOf(result.file);
  // An empty set leaves the colour type and depth to the optimiser.
  if (!c.expected.empty()) {
    EXPECT_TRUE(c.expected.count({header.colourType, header.bitDepth}))
        << "colour type " << header.colourType << " depth " << header.bitDepth;
  }
  const std::vector<std::string> types = ChunkTypes(result.file);
  const bool hasTrns = std::count(types.begin(), types.end(), "tRNS") > 0;
  // In a palette image tRNS holds the palette's alphas, not a key, so its presence is checked only
  // for other colour types.
  if (header.colourType != 3) {
    EXPECT_EQ(hasTrns, c.expectKey);
  }
  // A PLTE chunk must appear exactly when the result is a palette image.
  EXPECT_EQ(std::count(types.begin(), types.end(), "PLTE") > 0, header.colourType == 3);
}

using testpng::FiveColours;
using testpng::ManyColours;

INSTANTIATE_TEST_SUITE_P(
    Table, Reduction,
    testing::Values(
        ReductionCase{
            "OpaqueAlphaIsDropped",
            {64, 64, 8, 6, 0},
            [](auto x, auto y, unsigned c) { return c == 3 ? 255 : ManyColours(x, y, c); },
            {{2, 8}}},
        ReductionCase{"BinaryAlphaBecomesAColourKey",
                      {64, 64, 8, 6, 0},
                      [](auto x, auto y, unsigned c) {
                        // Every seventh diagonal is fully transparent and black, so each hidden
                        // pixel shares one colour that a single key can stand for.
                        const bool clear = (x + y) % 7 == 0;
                        return c == 3 ? (clear ? 0 : 255) : clear ? 0 : ManyColours(x, y, c);
                      },
                      {{2, 8}},
                      {},
                      {},
                      true},
        ReductionCase{"HiddenColoursKeepTheAlphaChannel",
                      {64, 64, 8, 6, 0},
                      [](auto x, auto y, unsigned c) {
                        // The transparent pixels keep their differing colours, which a single key
                        // cannot cover.
                        return c == 3 ? ((x + y) % 7 == 0 ? 0 : 255) : ManyColours(x, y, c);
                      },
                      {{6, 8}}},
        ReductionCase{"KeyColourTakenByAnOpaquePixelKeepsTheAlpha",
                      {64, 64, 8, 6, 0},
                      [](auto x, auto y, unsigned c) {
                        // (5, 5) is not on a clear diagonal, since 10 % 7 is 3, so it is an opaque
                        // black pixel taking the colour the key would need.
                        const bool clear = (x + y) % 7 == 0;
                        if (c == 3) return clear ? 0u : 255u;
                        return clear || (x == 5 && y == 5) ? 0u : ManyColours(x, y, c);
                      },
                      {{6, 8}}},
        ReductionCase{"RgbThatIsGreyBecomesGrey",
                      {300, 9, 8, 2, 0},
                      [](auto x, auto y, unsigned) { return (x + y * 31) % 256; },
                      {{0, 8}, {3, 8}}},
        ReductionCase{"GreyFitsTwoBits",
                      {40, 30, 8, 2, 0},
                      [](auto x, auto y, unsigned) { return ((x / 4 + y) % 4) * 85; },
                      {{0, 2}, {3, 2}}},
        ReductionCase{"FewColoursBecomeAPalette", {40, 40, 8, 2, 0}, FiveColours, {{3, 4}}},
        ReductionCase{"GreyAndAlphaOpaqueBecomesGrey",
                      {64, 64, 8, 4, 0},
                      [](auto x, auto y, unsigned c) { return c == 1 ? 255 : (x * 4 + y) % 256; },
                      {{0, 8}, {3, 8}}},
        ReductionCase{
            "SixteenBitsWithEqualBytesBecomeEight",
            {64, 64, 16, 6, 0},
            [](auto x, auto y, unsigned c) { return c == 3 ? 0xFFFF : ManyColours(x, y, c) * 257; },
            {{2, 8}}},
        ReductionCase{"SixteenBitsThatNeedThemStay",
                      {70, 20, 16, 0, 0},
                      [](auto x, auto y, unsigned) { return x * 900 + y * 7; },
                      {{0, 16}}},
        ReductionCase{"SixteenBitColourKeyStays",
                      {40, 40, 16, 2, 0},
                      [](auto x, auto y, unsigned c) { return (x * 1000 + y * 13 + c) % 65536; },
                      {{2, 16}},
                      {},
                      testpng::Bytes{0x03, 0xE8, 0x03, 0xE9, 0x03, 0xEA},
                      true},
        ReductionCase{"PaletteIsTrimmedAndKeepsItsTransparency",
                      {48, 48, 8, 3, 0},
                      [](auto x, auto y, unsigned) { return ((x / 6 + y / 6) % 6) * 31; },
                      {{3, 4}},
                      testpng::PaletteOf(200),
                      Bytes{0,   128, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                            255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255,
                            255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 40}},
        ReductionCase{"FullyTransparent",
                      {32, 32, 8, 6, 0},
                      [](auto, auto, unsigned) { return 0; },
                      {{0, 1}, {3, 1}},
                      {},
                      {},
                      true},
        // Three hidden colours scattered: enough image data for a palette to pay for its
        // PLTE and tRNS.
        ReductionCase{"FullyTransparentWithHiddenColours",
                      {64, 64, 8, 6, 0},
                      [](auto x, auto y, unsigned c) {
                        // The per-pixel value only scatters the pattern; (colour + c) % 3 gives
                        // every pixel one of three channel rotations, so there are three hidden
                        // colours.
                        const unsigned colour = ((x * 2654435761u) ^ (y * 40503u)) >> 9;
                        return c == 3 ? 0 : (colour + c) % 3;
                      },
                      {{3, 2}}},
        ReductionCase{"OnePixel",
                      {1, 1, 8, 6, 0},
                      [](auto, auto, unsigned c) { return 10 + 20 * c; },
                      {},
                      {},
                      {},
                      false,
                      false},
        ReductionCase{"LowDepthOddWidth",
                      {13, 7, 2, 0, 0},
                      [](auto x, auto y, unsigned) { return (x + y) % 4; },
                      {{0, 2}, {3, 2}}},
        ReductionCase{"OneBitOddWidth",
                      {19, 5, 1, 0, 0},
                      [](auto x, auto y, unsigned) { return (x * y) % 2; },
                      {{0, 1}, {3, 1}}},
        ReductionCase{"InterlacingIsRemoved", {64, 64, 8, 2, 1}, ManyColours, {{2, 8}}},
        ReductionCase{"InterlacedPaletteWithOddSize",
                      {29, 11, 4, 3, 1},
                      [](auto x, auto y, unsigned) { return (x + 2 * y) % 9; },
                      {},
                      testpng::PaletteOf(9)}),
    table::CaseName());

namespace {

// An opaque RGB picture with thousands of colours, as zlib stores it (level 0), so that every
// candidate is smaller.
Bytes StoredPicture() {
  return testpng::PngOfSamples({48, 40, 8, 2, 0}, ManyColours, {}, {}, 0);
}

class Strategy : public OptimizeTest, public testing::WithParamInterface<FilterStrategy> {};

}  // namespace

// Each strategy alone: the picture and the stream are proven, and the rows carry the filter types
// the strategy stands for.
TEST_P(Strategy, KeepsEveryPixel) {
  // Stored at level 0, so any strategy's result is smaller and ExpectProvenResult can demand it.
  const Bytes original = StoredPicture();
  OptimizeSettings settings;
  settings.strategies = {GetParam()};
  settings.keepOwnData = false;
  const Optimised result = Optimise(original, settings);
  ExpectProvenResult(original, result);
  ASSERT_EQ(HeaderOf(result.file).colourType, 2);
  const Bytes raw = RawOf(result.file);
  // One filter byte plus 48 RGB pixels of one byte per sample; this only holds because the colour
  // type was just checked to stay 2 and the size check below confirms the depth.
  const std::size_t stride = 1 + 48 * 3;
  ASSERT_EQ(raw.size(), stride * 40);
  for (std::size_t y = 0; y < 40; ++y) {
    const int type = raw[y * stride];
    const int strategy = static_cast<int>(GetParam());
    // Strategies numbered 0 to 4 must put their own number as the filter type on every row.
    if (strategy <= 4) {
      EXPECT_EQ(type, strategy) << "row " << y;
    }
    // OwnFilters must cycle through the five types row by row.
    if (GetParam() == FilterStrategy::OwnFilters) {
      EXPECT_EQ(type, static_cast<int>(y % 5)) << "row " << y;
    }
    // Whatever the strategy, every row's type is one PNG defines.
    EXPECT_LE(type, 4);
  }
}

// Test names are made from the strategy's name with its hyphens removed.
INSTANTIATE_TEST_SUITE_P(Table, Strategy, testing::ValuesIn(kAllStrategies),
                         [](const testing::TestParamInfo<FilterStrategy>& info) {
                           std::string name = StrategyName(info.param);
                           std::erase(name, '-');
                           return name;
                         });

// The heuristics choose per row: on a picture whose halves want different filters, each picks
// more than one type.
TEST_F(OptimizeTest, HeuristicsChooseRowByRow) {
  // 8-bit grey, so each of the 64 rows is 65 bytes: one filter byte and 64 samples.
  const ImageFormat format{64, 64, 8, 0, 0};
  // Rows alike from top to bottom above (Up wins), a ramp along the row below (Sub wins).
  const auto sample = [](std::uint32_t x, std::uint32_t y, unsigned) {
    return y < 32 ? (x * 37 + (x * x) % 11) % 256 : (x * 3 + y * 50) % 256;
  };
  const Bytes original = testpng::PngOfSamples(format, sample, {}, {}, 0);
  for (const FilterStrategy strategy : {FilterStrategy::MinSum, FilterStrategy::Entropy,
                                        FilterStrategy::Bigrams, FilterStrategy::BruteForce}) {
    OptimizeSettings settings;
    settings.strategies = {strategy};
    settings.keepOwnData = false;
    const Optimised result = Optimise(original, settings);
    ExpectProvenResult(original, result);
    // If the optimiser picked another colour type or depth, rows are no longer 65 bytes, so the
    // per-row check is skipped for that strategy.
    if (HeaderOf(result.file).colourType != 0 || HeaderOf(result.file).bitDepth != 8) continue;
    const Bytes raw = RawOf(result.file);
    std::set<int> types;
    for (std::size_t y = 0; y < 64; ++y) types.insert(raw[y * 65]);
    EXPECT_GT(types.size(), 1u) << StrategyName(strategy);
  }
}

TEST_F(OptimizeTest, SameBytesWhateverTheThreadCount) {
  const Bytes original = testpng::PngOfSamples({60, 50, 8, 6, 0}, [](auto x, auto y, unsigned c) {
    return c == 3 ? (x % 9 == 0 ? 0 : 255) : ManyColours(x, y, c);
  });
  // The same input optimised with one worker and with two must give byte-for-byte equal files.
  SetWorkerCount(1);
  const Optimised one = Optimise(original);
  SetWorkerCount(2);
  const Optimised two = Optimise(original);
  // The count is put back before the checks, so a failure cannot leave two workers for later
  // tests.
  SetWorkerCount(0);
  ExpectProvenResult(original, one);
  EXPECT_EQ(one.file, two.file);
}

// Running -O on its own output never makes it larger, and the picture stays.
TEST_F(OptimizeTest, ItsOwnOutputStaysAtMostAsLarge) {
  const Bytes original = testpng::PngOfSamples({40, 40, 8, 6, 0}, [](auto x, auto y, unsigned c) {
    return c == 3 ? 255 : FiveColours(x, y, c);
  });
  const Optimised first = Optimise(original);
  ExpectProvenResult(original, first);
  // The second run starts from the first run's output, already reduced, so it may find nothing
  // better.
  const Optimised second = Optimise(first.file);
  ASSERT_EQ(second.outcome, RewriteOutcome::Rewritten);
  EXPECT_LE(second.file.size(), first.file.size());
  DecodedPicture a, b;
  ASSERT_TRUE(DecodeWithLibpng(first.file, true, a));
  ASSERT_TRUE(DecodeWithLibpng(second.file, true, b));
  EXPECT_TRUE(a == b);
}

// ---- Files left to the default rewrite ----

namespace {

struct DefaultCase {
  // Builds the input when the case runs.
  const char* name;
  std::function<Bytes()> make;
};

class LeftToTheDefault : public OptimizeTest, public testing::WithParamInterface<DefaultCase> {};

Bytes WithChunkBeforeIdat(const Bytes& png, const Bytes& chunk) {
  // 8 signature bytes plus IHDR's 25 (length, type, 13 data bytes, CRC), so the chunk lands right
  // after IHDR. A file shorter than this gets no chunk.
  const std::size_t ihdrEnd = 8 + 25;
  Bytes out;
  out.reserve(png.size() + chunk.size());
  for (std::size_t i = 0; i < png.size(); ++i) {
    if (i == ihdrEnd) out.insert(out.end(), chunk.begin(), chunk.end());
    out.push_back(png[i]);
  }
  return out;
}

}  // namespace

// Their image data stays as it is: the bytes are RewritePng's.
TEST_P(LeftToTheDefault, GetsTheImageDataAsItStands) {
  const Bytes original = GetParam().make();
  const Optimised result = Optimise(original);
  ASSERT_EQ(result.outcome, RewriteOutcome::Rewritten);
  EXPECT_EQ(result.lines, std::vector<std::string>{messages::kAboutToRecompress});
  EXPECT_EQ(result.file, DefaultRewrite(original));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LeftToTheDefault,
    testing::Values(
        DefaultCase{
            "Animation",
            [] {
              const Bytes png = testpng::PngOfSamples(
                  {16, 16, 8, 6, 0}, [](auto, auto, unsigned c) { return c == 3 ? 255 : 7; });
              // An acTL chunk before the image data makes the file an animation.
              return WithChunkBeforeIdat(png, testpng::Chunk("acTL", {0, 0, 0, 1, 0, 0, 0, 0}));
            }},
        DefaultCase{"PaletteIndexPastTheEnd",
                    [] {
                      // An 8-entry palette, but indices run up to 15 across the row.
                      return testpng::PngOfSamples(
                          {16, 16, 8, 3, 0}, [](auto x, auto, unsigned) { return x; },
                          testpng::PaletteOf(8));
                    }},
        DefaultCase{"TransparencyOnAnAlphaChannel",
                    [] {
                      // A tRNS chunk on a picture that already has an alpha channel.
                      return testpng::PngOfSamples(
                          {16, 16, 8, 6, 0}, [](auto x, auto, unsigned) { return x; }, {},
                          Bytes{0, 1});
                    }},
        DefaultCase{"FilterMethodPngDoesNotDefine",
                    [] {
                      Bytes ihdr = testpng::IhdrData({16, 3, 8, 0, 0});
                      // Byte 11 of IHDR data is the filter method; it is set to 1 here.
                      ihdr[11] = 1;
                      return testpng::Png(
                          {testpng::Chunk("IHDR", ihdr),
                           testpng::Chunk("IDAT", testpng::ZlibCompress(Bytes(51, 0))),
                           testpng::Chunk("IEND", {})});
                    }},
        DefaultCase{"DataShorterThanThePicture",
                    [] {
                      // 16 samples plus a filter byte is 17 bytes a row; two rows are given for a
                      // picture three rows high.
                      Bytes raw(17 * 2, 0);
                      return testpng::PngWithIdat({16, 3, 8, 0, 0}, testpng::ZlibCompress(raw));
                    }}),
    table::CaseName());

// A picture whose optimisation would not fit in the memory budget, while its rewrite does, gets
// the rewrite.
TEST_F(OptimizeTest, WithoutRoomToOptimiseTheImageDataStays) {
  const Bytes original = testpng::PngOfSamples({64, 64, 8, 6, 0}, [](auto x, auto y, unsigned c) {
    return c == 3 ? 255 : ManyColours(x, y, c);
  });
  // Reached is the most the rewrite charged at any point; the budget is set just above it, enough
  // for the rewrite but not for the optimisation.
  std::uint64_t rewriteNeeds = 0;
  {
    const Log log([](std::string_view) {});
    MemoryReservation memory;
    ASSERT_TRUE(memory.Reserve(original.size()));
    Bytes out;
    ASSERT_EQ(RewritePng(log, original, g_options, memory, out), RewriteOutcome::Rewritten);
    rewriteNeeds = memory.Reached();
  }
  SetMemoryBudget(rewriteNeeds + 1024);
  const Optimised result = Optimise(original);
  // The budget is reset before the checks, so a failing ASSERT leaves no budget behind for later
  // tests.
  SetMemoryBudget(0);
  ASSERT_EQ(result.outcome, RewriteOutcome::Rewritten);
  EXPECT_EQ(result.lines, std::vector<std::string>{messages::kAboutToRecompress});
  EXPECT_EQ(result.file, DefaultRewrite(original));
}
