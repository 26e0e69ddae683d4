// The filter arithmetic PNG defines, byte by byte, modulo 256.
#include "optimize/row_filters.h"

#include <cstdlib>

namespace {

std::uint8_t Paeth(int left, int above, int upperLeft) {
  const int estimate = left + above - upperLeft;
  const int toLeft = std::abs(estimate - left);
  const int toAbove = std::abs(estimate - above);
  const int toUpperLeft = std::abs(estimate - upperLeft);
  if (toLeft <= toAbove && toLeft <= toUpperLeft) return static_cast<std::uint8_t>(left);
  if (toAbove <= toUpperLeft) return static_cast<std::uint8_t>(above);
  return static_cast<std::uint8_t>(upperLeft);
}

// The prediction of byte `i` from the unfiltered bytes of the row (`row`) and the row above.
std::uint8_t Predict(unsigned type, const std::uint8_t* row, const std::uint8_t* prior,
                     std::size_t i, unsigned bpp) {
  const int left = i >= bpp ? row[i - bpp] : 0;
  const int above = prior[i];
  const int upperLeft = i >= bpp ? prior[i - bpp] : 0;
  switch (type) {
    case 1:
      return static_cast<std::uint8_t>(left);
    case 2:
      return static_cast<std::uint8_t>(above);
    case 3:
      return static_cast<std::uint8_t>((left + above) / 2);
    case 4:
      return Paeth(left, above, upperLeft);
    default:
      return 0;
  }
}

}  // namespace

void FilterRow(unsigned type, const std::uint8_t* row, const std::uint8_t* prior, std::size_t size,
               unsigned bytesPerPixel, std::uint8_t* out) {
  for (std::size_t i = 0; i < size; ++i) {
    out[i] = static_cast<std::uint8_t>(row[i] - Predict(type, row, prior, i, bytesPerPixel));
  }
}

bool UnfilterRow(unsigned type, std::uint8_t* row, const std::uint8_t* prior, std::size_t size,
                 unsigned bytesPerPixel) {
  if (type >= kFilterTypes) return false;
  // In order: each prediction reads only bytes to the left, already unfiltered.
  for (std::size_t i = 0; i < size; ++i) {
    row[i] = static_cast<std::uint8_t>(row[i] + Predict(type, row, prior, i, bytesPerPixel));
  }
  return true;
}
