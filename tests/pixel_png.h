// PNG files made from their samples, for the tests of -O: any colour type, bit depth and Adam7,
// rows filtered with types that change from row to row, the data deflated by zlib.
#pragma once

#include <functional>

#include "tests/png_builder.h"

namespace testpng {

// The value of channel `channel` (0 red or grey or index, 1 green or grey's alpha, ...) of pixel
// (x, y), within the bit depth.
using SampleAt = std::function<unsigned(std::uint32_t x, std::uint32_t y, unsigned channel)>;

// IHDR, PLTE when `palette` is not empty, tRNS when `transparency` is not empty, one IDAT of the
// filtered rows (row i of each pass filtered with type i % 5) deflated by zlib at `level`, IEND.
Bytes PngOfSamples(const ImageFormat& format, const SampleAt& sample, const Bytes& palette = {},
                   const Bytes& transparency = {}, int level = 1);

// Samples for PngOfSamples: five colours that are not grey, none black, in bands; and red and
// green gradients with blue from both, thousands of colours, none black.
unsigned FiveColours(std::uint32_t x, std::uint32_t y, unsigned c);
unsigned ManyColours(std::uint32_t x, std::uint32_t y, unsigned c);

// A palette of `entries` RGB entries (at most 256), each a different colour.
Bytes PaletteOf(unsigned entries);

}  // namespace testpng
