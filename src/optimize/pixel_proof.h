// The proof that an optimised file shows the same picture: libpng, a decoder apart from ours,
// reads the original and the result, and every pixel must be equal.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

// A picture as libpng reads it: RGBA, 16 bits a sample (8-bit samples widened by repeating their
// byte, lower depths first scaled to 8 bits, palettes and tRNS expanded, no gamma or background
// applied), row by row.
struct DecodedPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint16_t> rgba;

  friend bool operator==(const DecodedPicture&, const DecodedPicture&) = default;
};

// Decodes the PNG file image `file` with libpng into `picture`. With `checkCrcs` off, wrong chunk
// CRCs are accepted, as the rewrite accepts them in a file it reads; a result the tool wrote is
// read with them checked. False when libpng refuses the file (nothing is printed). Throws
// std::bad_alloc when out of memory.
bool DecodeWithLibpng(std::span<const std::uint8_t> file, bool checkCrcs, DecodedPicture& picture);

// The most DecodeWithLibpng holds for a picture of `width` × `height`: the picture, the row table
// and libpng's own state and rows.
std::uint64_t DecodeMemory(std::uint64_t width, std::uint64_t height);
