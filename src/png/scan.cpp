// The chunk walk over a file image held in memory.
#include "png/scan.h"

#include <algorithm>

namespace {

bool IsType(std::span<const std::uint8_t> image, std::size_t typePosition, const char* type) {
  return IsChunkType(image, typePosition, type);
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
      if (scan.firstIdat == 0) scan.firstIdat = type;
      scan.idatSize += length;  // the chunks lie within the image: no wrap
    } else if (IsType(image, type, "acTL") && scan.firstIdat == 0) {
      scan.actl = type;  // the last one before the image data wins
      scan.actlLength = length;
    } else if (IsType(image, type, "fcTL")) {
      ++scan.fctlCount;
    }
  });
  // Width and height are the first eight bytes of the IHDR data.
  if (!scan.ihdr || scan.ihdrLength < 8 || scan.idatSize == 0) return ScanOutcome::NotValidPng;
  return ScanOutcome::Scanned;
}

bool IsAnimationChunk(std::span<const std::uint8_t> image, const PngScan& scan,
                      std::size_t typePosition) {
  if (!scan.actl) return false;
  return typePosition == *scan.actl || IsType(image, typePosition, "fcTL") ||
         IsType(image, typePosition, "fdAT");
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
