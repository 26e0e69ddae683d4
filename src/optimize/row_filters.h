// PNG's five row filters (None, Sub, Up, Average, Paeth), applied and undone one row at a time.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr unsigned kFilterTypes = 5;

// Writes row `row` filtered with `type` (0 to 4) to `out`; `prior` is the row above, unfiltered
// (all zero for the first row of an image or pass). `bytesPerPixel` is the distance to the byte of
// the pixel on the left: the bytes of a complete pixel, at least 1.
void FilterRow(unsigned type, const std::uint8_t* row, const std::uint8_t* prior, std::size_t size,
               unsigned bytesPerPixel, std::uint8_t* out);

// Undoes `type` in place on `row` (filtered on entry, unfiltered on return). False for a type
// above 4.
bool UnfilterRow(unsigned type, std::uint8_t* row, const std::uint8_t* prior, std::size_t size,
                 unsigned bytesPerPixel);
