// The size of the filtered image data an IHDR implies, in arithmetic that cannot wrap.
#include "png/image_room.h"

#include "support/saturating.h"

namespace {

// Bits per pixel of a colour type and bit depth pair PNG allows; 0 for any other pair.
unsigned BitsPerPixel(const ImageHeader& header) {
  const unsigned depth = header.bitDepth;
  const bool depth8or16 = depth == 8 || depth == 16;
  switch (header.colourType) {
    case 0:  // grey
      return depth == 1 || depth == 2 || depth == 4 || depth8or16 ? depth : 0;
    case 2:  // RGB
      return depth8or16 ? 3 * depth : 0;
    case 3:  // palette
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 ? depth : 0;
    case 4:  // grey and alpha
      return depth8or16 ? 2 * depth : 0;
    case 6:  // RGBA
      return depth8or16 ? 4 * depth : 0;
    default:
      return 0;
  }
}

// Rows of a filter byte and ⌈width × bits per pixel / 8⌉ bytes; width < 2^32 and at most 64 bits
// a pixel keep the row size below 2^39.
std::uint64_t FilteredSize(std::uint64_t width, std::uint64_t height, unsigned bitsPerPixel) {
  return SaturatingProduct(1 + (width * bitsPerPixel + 7) / 8, height);
}

// Where each Adam7 pass starts and how far apart its pixels are.
struct Adam7Pass {
  unsigned x, y, dx, dy;
};
constexpr Adam7Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

}  // namespace

std::uint64_t RawBufferCapacity(const ImageHeader& header) {
  const std::uint64_t width = header.width, height = header.height;
  const unsigned bitsPerPixel = BitsPerPixel(header);
  if (width == 0 || height == 0 || bitsPerPixel == 0 || header.interlace > 1) {
    return SaturatingProduct(width * 16 + 4, height);  // width × 16 + 4 < 2^37: no wrap
  }
  if (header.interlace == 0) return FilteredSize(width, height, bitsPerPixel);
  std::uint64_t total = 0;
  for (const Adam7Pass& pass : kAdam7) {
    const std::uint64_t passWidth = width > pass.x ? (width - pass.x + pass.dx - 1) / pass.dx : 0;
    const std::uint64_t passHeight =
        height > pass.y ? (height - pass.y + pass.dy - 1) / pass.dy : 0;
    if (passWidth == 0 || passHeight == 0) continue;
    const std::uint64_t size = FilteredSize(passWidth, passHeight, bitsPerPixel);
    total = SaturatingSum(total, size);
  }
  return total;
}
