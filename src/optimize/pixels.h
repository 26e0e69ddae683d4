// The picture a PNG's image data stands for: the filtered scanlines unfiltered, Adam7 passes put
// in place, and every colour type and bit depth read as RGBA.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "png/scan.h"

// One pixel as four 16-bit lanes: red << 48 | green << 32 | blue << 16 | alpha.
using Rgba = std::uint64_t;

inline constexpr Rgba MakeRgba(unsigned r, unsigned g, unsigned b, unsigned a) {
  return Rgba{r} << 48 | Rgba{g} << 32 | Rgba{b} << 16 | Rgba{a};
}
inline constexpr unsigned Red(Rgba p) {
  return static_cast<unsigned>(p >> 48) & 0xFFFF;
}
inline constexpr unsigned Green(Rgba p) {
  return static_cast<unsigned>(p >> 32) & 0xFFFF;
}
inline constexpr unsigned Blue(Rgba p) {
  return static_cast<unsigned>(p >> 16) & 0xFFFF;
}
inline constexpr unsigned Alpha(Rgba p) {
  return static_cast<unsigned>(p) & 0xFFFF;
}

// A whole image, row by row. Samples are 16-bit when `sixteen`, else 8-bit: depths below 8 are
// scaled to 8 by repeating their bits (a 4-bit 5 is 0x55), as decoders show them, so that a sample
// fits a lower depth again exactly when it is a multiple of 255 / (2^depth - 1). The alpha of a
// colour without one (no alpha channel, no tRNS match) is the largest sample.
struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool sixteen = false;
  std::vector<Rgba> rgba;

  unsigned Opaque() const { return sixteen ? 0xFFFF : 0xFF; }
};

// What a file says about its colours beside the image data: the PLTE and tRNS chunks' data.
struct ColourInfo {
  std::span<const std::uint8_t> palette;
  std::span<const std::uint8_t> transparency;
  bool hasPalette = false;
  bool hasTransparency = false;
};

// The bits a pixel takes in a colour type and bit depth PNG allows; 0 for any other pair.
unsigned BitsPerPixel(unsigned colourType, unsigned bitDepth);
// The bytes of one unfiltered row of `width` pixels of `bitsPerPixel` (without the filter byte).
std::uint64_t RowBytes(std::uint64_t width, unsigned bitsPerPixel);

// Reads the filtered image data `raw` of an image with `header` and `colours` into `pixels`.
// False when it is not a picture every decoder shows alike: a header PNG does not allow (size,
// colour type and bit depth, compression, filter or interlace method), data that is not exactly
// the size the header implies, a filter type above 4, a palette image without a palette of 1 to
// 256 entries or with an index past its end, a tRNS that does not fit its colour type, or a
// colour key beyond the bit depth. Throws std::bad_alloc when out of memory.
bool DecodePixels(const ImageHeader& header, std::span<const std::uint8_t> ihdrData,
                  const ColourInfo& colours, std::span<const std::uint8_t> raw, Pixels& pixels);

// The filter type of each row of non-interlaced filtered data (`rowBytes` a row without its
// filter byte), as the encoder chose them.
std::vector<std::uint8_t> FilterTypesOf(std::span<const std::uint8_t> raw, std::uint64_t rowBytes);
