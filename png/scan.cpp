// The chunk walk over a file image held in memory.
#include "png/scan.h"

#include <algorithm>
#include <cstring>

#include "support/big_endian.h"

namespace {

bool IsType(std::span<const std::uint8_t> image, std::size_t typePosition, const char* type) {
  return std::memcmp(image.data() + typePosition, type, 4) == 0;
}

}  // namespace

ScanOutcome ScanPng(std::span<const std::uint8_t> image, PngScan& scan) {
  scan = PngScan{};
  if (image.size() < 8 ||
      !std::equal(std::begin(kPngSignature), std::end(kPngSignature), image.begin())) {
    return ScanOutcome::NotPng;
  }
  std::size_t cursor = 8;
  while (cursor < image.size()) {
    std::optional<std::uint32_t> length = ReadBigEndian32(image, cursor);
    if (!length || image.size() - cursor < 12 || image.size() - cursor - 12 < *length) break;
    const std::size_t type = cursor + 4;
    if (IsType(image, type, "IEND")) break;
    if (IsType(image, type, "IHDR")) {
      scan.ihdr = type;
      scan.ihdrLength = *length;
    } else if (IsType(image, type, "PLTE")) {
      scan.plte = type;
      scan.plteLength = *length;
    } else if (IsType(image, type, "tRNS")) {
      scan.trns = type;
      scan.trnsLength = *length;
    } else if (IsType(image, type, "IDAT")) {
      const std::uint8_t* data = image.data() + type + 4;
      scan.idat.insert(scan.idat.end(), data, data + *length);
    }
    cursor += std::size_t{*length} + 12;
  }
  // Width and height are the first eight bytes of the IHDR data.
  if (!scan.ihdr || scan.ihdrLength < 8 || scan.idat.empty()) return ScanOutcome::NotValidPng;
  return ScanOutcome::Scanned;
}

ImageHeader ReadImageHeader(std::span<const std::uint8_t> image, const PngScan& scan) {
  const std::span<const std::uint8_t> data = image.subspan(*scan.ihdr + 4, scan.ihdrLength);
  ImageHeader header;
  header.width = *ReadBigEndian32(data, 0);
  header.height = *ReadBigEndian32(data, 4);
  // Bit depth, colour type, compression method, filter method, interlace method.
  header.complete = data.size() >= 13;
  if (header.complete) {
    header.bitDepth = data[8];
    header.colourType = data[9];
    header.interlace = data[12];
  }
  return header;
}
