// Lossless colour-type and bit-depth reductions: what a picture allows, and its pixels written in
// a smaller colour type (alpha dropped or turned into a tRNS colour key, RGB to grey, a palette
// with tRNS, bit depth down). Each keeps every pixel's RGBA, hidden colours of transparent pixels
// included.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "optimize/pixels.h"
#include "png/rewrite.h"

// A colour type and bit depth to write a picture in, with what it needs beside the data.
struct ColourFormat {
  std::uint8_t colourType = 6;
  std::uint8_t bitDepth = 8;
  std::vector<Rgba> palette;  // type 3: the entries in index order (8-bit samples)
  std::optional<Rgba> key;    // types 0 and 2: the one colour of the transparent pixels (tRNS),
                              // in the picture's samples, its alpha 0

  unsigned Bits() const { return BitsPerPixel(colourType, bitDepth); }
};

// What a picture allows, found in one look at every pixel.
struct ColourSurvey {
  bool opaque = true;      // every alpha is the largest sample
  bool grey = true;        // red, green and blue are equal in every pixel
  bool eightBits = false;  // 16-bit samples whose two bytes are equal in every sample
  // Alpha is only 0 and the largest sample, every transparent pixel has this one colour, and no
  // opaque pixel has it: the alpha channel can be a tRNS colour key.
  std::optional<Rgba> key;
  unsigned greyDepth = 8;  // grey samples (8-bit) all fit this depth: 1, 2, 4 or 8
  // The distinct colours with how often each occurs, when there are at most 256; else empty.
  std::vector<std::pair<Rgba, std::uint64_t>> colours;
};

ColourSurvey SurveyColours(const Pixels& pixels);

// 16-bit samples whose bytes are all equal (survey.eightBits) become 8-bit, in place.
void ReduceToEightBits(Pixels& pixels);

// The colour formats worth trying for a picture, each holding every pixel exactly: the smallest
// one without a palette (grey when every pixel is grey, no alpha channel when it is opaque or its
// alpha fits a colour key, the least bit depth), and, with at most 256 colours at 8 bits, a
// palette ordered by how often each colour occurs and one in the order of `originalPalette` (the
// file's own entries, unused ones trimmed) or, without one, by brightness. Translucent entries
// come first, so that tRNS stops at the last of them. `survey` is that of `pixels`.
std::vector<ColourFormat> CandidateFormats(const Pixels& pixels, const ColourSurvey& survey,
                                           std::span<const Rgba> originalPalette);

// The unfiltered rows of `pixels` in `format`: `height` rows of RowBytes(width, format.Bits())
// bytes, unused bits of a row's last byte 0. Every pixel must have a palette entry (type 3).
std::vector<std::uint8_t> PackRows(const Pixels& pixels, const ColourFormat& format);

// IHDR (non-interlaced), PLTE and tRNS of a picture of `width` × `height` in `format`.
ColourChunks ColourChunksOf(std::uint32_t width, std::uint32_t height, const ColourFormat& format);

// A whole chunk: length, type, data, CRC.
std::vector<std::uint8_t> MakeChunk(const char (&type)[5], std::span<const std::uint8_t> data);
