// zlib framing around Zopfli's deflate, and inflation with zlib's streaming decoder.
#include "recompress/zlib_stream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

#include "recompress/byte_reader.h"
#include "recompress/inflater.h"
#include "recompress/saturating.h"
#include "recompress/zopfli_deflate.h"

namespace {

constexpr std::size_t kFirstOutputSize = 1 << 16;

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

InflateStatus InflateZlib(std::span<const std::uint8_t> stream, std::uint64_t capacity,
                          std::vector<std::uint8_t>& raw) {
  raw.clear();
  if (stream.size() > UINT_MAX) return InflateStatus::Failed;
  // Room beyond what this process can address can never be filled.
  capacity = std::min<std::uint64_t>(capacity, raw.max_size());
  Inflater inflater(15);  // a zlib stream
  if (!inflater.ready()) throw std::bad_alloc();
  z_stream& z = inflater.stream();
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  std::size_t produced = 0;
  std::uint8_t probe = 0;  // where a full buffer shows whether the stream wants more room
  for (;;) {
    bool full = produced == raw.size();
    if (full && raw.size() < capacity) {
      const auto grown = static_cast<std::size_t>(
          std::min<std::uint64_t>(capacity, std::max(raw.size() * 2, kFirstOutputSize)));
      raw.reserve(grown);  // exactly: a plain resize may take up to twice what was asked for
      raw.resize(grown);
      full = false;
    }
    z.next_out = full ? &probe : raw.data() + produced;
    z.avail_out =
        full ? 1 : static_cast<uInt>(std::min<std::size_t>(raw.size() - produced, UINT_MAX));
    const uInt before = z.avail_out;
    int result = inflate(&z, Z_NO_FLUSH);
    if (full && z.avail_out != before) return InflateStatus::Failed;  // needs more than capacity
    if (!full) produced += before - z.avail_out;
    if (result == Z_STREAM_END) break;
    if (result == Z_MEM_ERROR) throw std::bad_alloc();
    if (result == Z_BUF_ERROR && z.avail_in == 0) return InflateStatus::Failed;  // truncated
    if (result != Z_OK && result != Z_BUF_ERROR) return InflateStatus::Failed;
  }
  raw.resize(produced);
  return InflateStatus::Ok;
}

bool BuildZlibStream(std::span<const std::uint8_t> raw, const ZopfliOptions& options,
                     std::vector<std::uint8_t>& stream, bool sideBySide) {
  stream = {0x78, 0x01};  // deflate, 32 KiB window, level field 0, no dictionary
  if (!DeflateWithZopfli(options, raw, stream, sideBySide)) return false;
  AppendBigEndian32(stream, static_cast<std::uint32_t>(adler32_z(1, raw.data(), raw.size())));
  return true;
}

std::uint32_t IdatCrc(const std::uint8_t* data, std::size_t length) {
  static constexpr Bytef kType[4] = {'I', 'D', 'A', 'T'};
  uLong crc = crc32_z(0, kType, 4);
  if (length == 0) return static_cast<std::uint32_t>(crc);  // a null buffer would reset the CRC
  return static_cast<std::uint32_t>(crc32_z(crc, data, length));
}
