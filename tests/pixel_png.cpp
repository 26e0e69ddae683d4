// Packing samples into rows, the five filters, and Adam7, written out plainly for the tests.
#include "tests/pixel_png.h"

#include <cstdlib>
#include <span>

namespace testpng {

namespace {

// Returns the PNG predictor for byte i. a is the byte bpp places to the left in the same row, or 0
// near the start. b is the byte above, taken from prior. c is the byte above-left. Every sum is
// done in int, so a + b cannot wrap before it is halved. Type 0 and unknown types predict 0.
std::uint8_t Predict(unsigned type, const Bytes& row, const Bytes& prior, std::size_t i,
                     std::size_t bpp) {
  const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
  switch (type) {
    case 1:
      return static_cast<std::uint8_t>(a);
    case 2:
      return static_cast<std::uint8_t>(b);
    case 3:
      return static_cast<std::uint8_t>((a + b) / 2);
    case 4: {
      const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
      // Ties go to a, then b, then c. Example: a=10, b=20, c=15 gives p=15, pa=5, pb=5, pc=0, so
      // the result is c.
      return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
    }
    default:
      return 0;
  }
}

}  // namespace

Bytes PngOfSamples(const ImageFormat& format, const SampleAt& sample, const Bytes& palette,
                   const Bytes& transparency, int level) {
  struct Pass {
    unsigned x, y, dx, dy;
  };
  // Each Adam7 pass is given as a start x and y and a step dx and dy.
  const Pass adam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                         {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  const Pass whole[1] = {{0, 0, 1, 1}};
  const unsigned channels = Channels(format.colourType), depth = format.bitDepth;
  // bpp is the number of bytes in one whole pixel, and is at least 1 for depths below 8. Two-bit
  // grey gives bits=2, bpp=1; 16-bit RGB gives bits=48, bpp=6.
  const std::size_t bits = std::size_t{channels} * depth, bpp = bits >= 8 ? bits / 8 : 1;
  Bytes raw;
  for (const Pass& pass : format.interlace ? std::span<const Pass>(adam7) : std::span(whole)) {
    // This is the ceiling of (width − x) / dx. For width 5 and pass x=4, dx=8 it gives (5−4+7)/8 =
    // 1. For width 4 it gives 0, and the pass is skipped with no filter bytes at all.
    const std::uint32_t width =
        format.width > pass.x ? (format.width - pass.x + pass.dx - 1) / pass.dx : 0;
    const std::uint32_t height =
        format.height > pass.y ? (format.height - pass.y + pass.dy - 1) / pass.dy : 0;
    if (width == 0 || height == 0) continue;
    const std::size_t rowBytes = (width * bits + 7) / 8;
    // The first row of each pass has no row above it, so b and c are 0 for that row.
    Bytes prior(rowBytes, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
      Bytes row(rowBytes, 0);
      for (std::uint32_t x = 0; x < width; ++x) {
        for (unsigned c = 0; c < channels; ++c) {
          const unsigned value = sample(pass.x + x * pass.dx, pass.y + y * pass.dy, c);
          const std::size_t index = std::size_t{x} * channels + c;
          if (depth == 16) {
            row[index * 2] = static_cast<std::uint8_t>(value >> 8);
            row[index * 2 + 1] = static_cast<std::uint8_t>(value);
          } else {
            const std::size_t bit = index * depth;
            // Sub-byte samples are packed from the high bits down. At depth 2, index 3 lands at
            // bit 6 of byte 0 with a shift of 8−2−6 = 0. A value must fit the depth.
            row[bit / 8] |= static_cast<std::uint8_t>(value << (8 - depth - bit % 8));
          }
        }
      }
      // y counts rows within the pass, so the filter types cycle 0..4 and start again at 0 in
      // every pass.
      const unsigned type = y % 5;
      raw.push_back(static_cast<std::uint8_t>(type));
      for (std::size_t i = 0; i < rowBytes; ++i) {
        // Each byte is stored as the row byte minus its predictor, mod 256. The predictor is
        // computed from the unfiltered row and the unfiltered prior row.
        raw.push_back(static_cast<std::uint8_t>(row[i] - Predict(type, row, prior, i, bpp)));
      }
      prior = row;
    }
  }
  std::vector<Bytes> chunks{Chunk("IHDR", IhdrData(format))};
  if (!palette.empty()) chunks.push_back(Chunk("PLTE", palette));
  if (!transparency.empty()) chunks.push_back(Chunk("tRNS", transparency));
  chunks.push_back(Chunk("IDAT", ZlibCompress(raw, level)));
  chunks.push_back(Chunk("IEND", {}));
  return Png(chunks);
}

Bytes PaletteOf(unsigned entries) {
  Bytes palette;
  for (unsigned i = 0; i < entries; ++i) {
    // Entry i is (i, 255−i, i·7 mod 256). Because the red bytes differ, up to 256 entries are all
    // distinct.
    palette.insert(palette.end(), {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                   static_cast<std::uint8_t>(i * 7)});
  }
  return palette;
}

unsigned FiveColours(std::uint32_t x, std::uint32_t y, unsigned c) {
  static const unsigned colours[5][3] = {
      {200, 10, 10}, {10, 200, 10}, {10, 10, 200}, {250, 250, 0}, {0, 250, 250}};
  // The colour changes every 3 columns and every 5 rows, giving diagonal bands.
  return colours[(x / 3 + y / 5) % 5][c];
}

unsigned ManyColours(std::uint32_t x, std::uint32_t y, unsigned c) {
  switch (c) {
    case 0:
      // Red is at least 1 and at most 255, so no pixel is black.
      return 1 + (x * 4) % 255;
    case 1:
      return (y * 4) % 256;
    default:
      return (x * y) % 256;
  }
}

}  // namespace testpng
