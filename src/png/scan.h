// The chunk scan: decides whether a file image is a PNG and finds what the rewrite keeps (IHDR,
// PLTE, tRNS, the IDAT payloads, joined on demand, and where an animation stands). Every other
// chunk is passed over.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "support/big_endian.h"

inline constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// The result of one scan. Positions are those of a chunk's 4-byte type field in the file image,
// which must outlive the scan; the whole chunk starts 4 bytes earlier and is length + 12 long.
struct PngScan {
  std::optional<std::size_t> ihdr;  // the last IHDR
  std::uint32_t ihdrLength = 0;
  std::optional<std::size_t> plte;  // the last PLTE
  std::uint32_t plteLength = 0;
  std::optional<std::size_t> trns;  // the last tRNS: kept, dropping it changes the picture
  std::uint32_t trnsLength = 0;
  std::uint64_t idatSize = 0;  // the IDAT payloads' lengths summed
  std::size_t firstIdat = 0;   // the first IDAT
  // An animation (APNG) is kept: dropping it turns the animation into a still. It is the last acTL
  // before the first IDAT, with every fcTL and fdAT (IsAnimationChunk; their frames: frames.h).
  // Without an acTL before the first IDAT (fcTL and fdAT alone, or an acTL after the image data)
  // there is none.
  std::optional<std::size_t> actl;
  std::uint32_t actlLength = 0;
  std::uint64_t fctlCount = 0;  // every fcTL: the most frames an animation can have
};

// Calls visit(typePosition, length) for each chunk from offset `from` (8, the first chunk, unless
// the walk goes on from a chunk found before) up to IEND (not included) or the end of the image; a
// visit that returns false ends the walk. The walk never reads outside the image: a chunk whose
// header, data or CRC runs past the end (whatever its declared length) ends the walk there.
template <typename Visit>
void WalkChunks(std::span<const std::uint8_t> image, const Visit& visit, std::size_t from = 8) {
  std::size_t cursor = from;
  while (cursor < image.size()) {
    std::optional<std::uint32_t> length = ReadBigEndian32(image, cursor);
    if (!length || image.size() - cursor < 12 || image.size() - cursor - 12 < *length) break;
    const std::size_t type = cursor + 4;
    if (std::equal(image.begin() + type, image.begin() + type + 4, "IEND")) break;
    if constexpr (std::is_same_v<decltype(visit(type, *length)), bool>) {
      if (!visit(type, *length)) break;
    } else {
      visit(type, *length);
    }
    cursor += std::size_t{*length} + 12;
  }
}

// True when the chunk whose type field is at `typePosition` has the type `type` (4 letters).
inline bool IsChunkType(std::span<const std::uint8_t> image, std::size_t typePosition,
                        const char* type) {
  return std::equal(image.begin() + typePosition, image.begin() + typePosition + 4, type);
}

// Whether the chunk at `typePosition` is one of the animation a scan found that the rewrite keeps:
// its acTL, or any fcTL or fdAT.
bool IsAnimationChunk(std::span<const std::uint8_t> image, const PngScan& scan,
                      std::size_t typePosition);

enum class ScanOutcome {
  NotPng,       // too short, or the signature differs
  NotValidPng,  // no IHDR (or one too short for its size fields), or no IDAT data
  Scanned,      // `scan` is filled: IHDR with width and height, and IDAT data
};

// Walks the chunks (WalkChunks). Chunk CRCs are not verified. Allocates nothing.
ScanOutcome ScanPng(std::span<const std::uint8_t> image, PngScan& scan);

// Every IDAT payload of a scanned image in file order, joined: `scan.idatSize` bytes, allocated
// at once. Throws std::bad_alloc when they do not fit in memory.
std::vector<std::uint8_t> JoinIdat(std::span<const std::uint8_t> image, const PngScan& scan);

// The IHDR fields that size the image data, as they stand (nothing is checked here).
struct ImageHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t bitDepth = 0;
  std::uint8_t colourType = 0;
  std::uint8_t interlace = 0;
  bool complete = false;  // IHDR holds all of them; else only width and height were read
};

// The header of a scanned image (ScanPng gave Scanned).
ImageHeader ReadImageHeader(std::span<const std::uint8_t> image, const PngScan& scan);

// The whole chunk (length, type, data, CRC) whose type field the scan recorded at `typePosition`.
inline std::span<const std::uint8_t> WholeChunk(std::span<const std::uint8_t> image,
                                                std::size_t typePosition, std::uint32_t length) {
  return image.subspan(typePosition - 4, std::size_t{length} + 12);
}
