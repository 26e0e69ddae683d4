// The chunk walk over a file image held in memory.
#include "png/scan.h"

#include <algorithm>
#include <cstring>

#include "support/big_endian.h"

namespace {

bool IsType(std::span<const std::uint8_t> image, std::size_t typePosition, const char* type) {
  return std::memcmp(image.data() + typePosition, type, 4) == 0;
}

// Calls visit(typePosition, length) for each whole chunk from offset 8 up to IEND (not visited)
// or the first chunk that runs past the end of the image.
template <typename Visit>
void WalkChunks(std::span<const std::uint8_t> image, const Visit& visit) {
  std::size_t cursor = 8;
  while (cursor < image.size()) {
    std::optional<std::uint32_t> length = ReadBigEndian32(image, cursor);
    if (!length || image.size() - cursor < 12 || image.size() - cursor - 12 < *length) break;
    const std::size_t type = cursor + 4;
    if (IsType(image, type, "IEND")) break;
    visit(type, *length);
    cursor += std::size_t{*length} + 12;
  }
}

}  // namespace

ScanOutcome ScanPng(std::span<const std::uint8_t> image, PngScan& scan) {
  scan = PngScan{};
  if (image.size() < 8 ||
      !std::equal(std::begin(kPngSignature), std::end(kPngSignature), image.begin())) {
    return ScanOutcome::NotPng;
  }
  WalkChunks(image, [&](std::size_t type, std::uint32_t length) {
    if (IsType(image, type, "IHDR")) {
      scan.ihdr = type;
      scan.ihdrLength = length;
    } else if (IsType(image, type, "PLTE")) {
      scan.plte = type;
      scan.plteLength = length;
    } else if (IsType(image, type, "tRNS")) {
      scan.trns = type;
      scan.trnsLength = length;
    } else if (IsType(image, type, "IDAT")) {
      scan.idatSize += length;  // the chunks lie within the image: no wrap
    }
  });
  // Width and height are the first eight bytes of the IHDR data.
  if (!scan.ihdr || scan.ihdrLength < 8 || scan.idatSize == 0) return ScanOutcome::NotValidPng;
  return ScanOutcome::Scanned;
}

std::vector<std::uint8_t> JoinIdat(std::span<const std::uint8_t> image, const PngScan& scan) {
  std::vector<std::uint8_t> joined;
  joined.reserve(static_cast<std::size_t>(scan.idatSize));  // exactly: charged as it stands
  WalkChunks(image, [&](std::size_t type, std::uint32_t length) {
    if (!IsType(image, type, "IDAT")) return;
    const std::uint8_t* data = image.data() + type + 4;
    joined.insert(joined.end(), data, data + length);
  });
  return joined;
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
