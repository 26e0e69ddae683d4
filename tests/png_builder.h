// Builds PNG files for tests from parts: chunks with right or wrong CRCs, IHDR fields, filtered
// scanline data of any colour type and bit depth (Adam7 too), IDAT data deflated by zlib.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace testpng {

using Bytes = std::vector<std::uint8_t>;

struct ImageFormat {
  std::uint32_t width;
  std::uint32_t height;
  std::uint8_t bitDepth;
  std::uint8_t colourType;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
  std::uint8_t interlace;   // 0 none, 1 Adam7
};

// How GoogleTest shows a format in test output.
inline void PrintTo(const ImageFormat& f, std::ostream* out) {
  *out << f.width << "x" << f.height << " type " << int{f.colourType} << " depth "
       << int{f.bitDepth} << (f.interlace ? " Adam7" : "");
}

// Samples per pixel of a colour type: 1, 2 (grey and alpha), 3 (RGB) or 4 (RGBA).
unsigned Channels(std::uint8_t colourType);

// One chunk as on disk: length, type, data, CRC (or a wrong CRC when `goodCrc` is false).
Bytes Chunk(const std::string& type, const Bytes& data, bool goodCrc = true);

Bytes IhdrData(const ImageFormat& format);

// Filtered scanlines for `format` with valid filter bytes and pseudo-random pixels from `seed`.
Bytes RawImageData(const ImageFormat& format, std::uint32_t seed);

// A zlib stream of `raw` made by zlib itself (not by Zopfli).
Bytes ZlibCompress(const Bytes& raw, int level = 6);

// Signature followed by the given pieces (chunks or any bytes) in order.
Bytes Png(const std::vector<Bytes>& pieces);

// A complete, valid PNG of `format`: IHDR, PLTE for palette images, IDAT, IEND.
Bytes SimplePng(const ImageFormat& format, std::uint32_t seed = 1);

// IHDR for `format`, one IDAT holding `stream` as it is, IEND.
Bytes PngWithIdat(const ImageFormat& format, const Bytes& stream);

// The data of an fcTL: sequence number, the frame's size and offset, a delay of 1/10 s, and the
// dispose and blend operations.
Bytes FctlData(std::uint32_t sequence, std::uint32_t width, std::uint32_t height,
               std::uint32_t x = 0, std::uint32_t y = 0, std::uint8_t dispose = 0,
               std::uint8_t blend = 0);
// The data of an fdAT: sequence number, then `data`.
Bytes FdatData(std::uint32_t sequence, const Bytes& data);

// A complete zlib stream of `total` zero bytes (a multiple of 1 MiB), made in milliseconds even
// for gigabytes: a decompression bomb.
Bytes ZeroBomb(std::uint64_t total);

// The data of every IDAT chunk of a PNG, joined; and the chunk types in file order.
Bytes JoinedIdat(const Bytes& png);
std::vector<std::string> ChunkTypes(const Bytes& png);
// True when every chunk's CRC matches its type and data.
bool AllCrcsValid(const Bytes& png);
// Inflates a zlib stream with zlib; empty when it is not a complete valid stream.
bool Inflate(const Bytes& stream, Bytes& raw);

// True when `rewritten` is a complete file as the rewrite lays it out (IHDR, then PLTE and tRNS
// when `original` has them, one IDAT, IEND; every CRC valid) and its image data inflates to
// exactly that of `original`.
bool SameImage(const Bytes& rewritten, const Bytes& original);

}  // namespace testpng
