// zlib framing around Zopfli's deflate, and inflation with zlib's streaming decoder.
#include "recompress/zlib_stream.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <new>

#include "recompress/byte_reader.h"
#include "recompress/inflater.h"
#include "recompress/zopfli_deflate.h"

namespace {

constexpr std::size_t kFirstOutputSize = 1 << 16;

}  // namespace

std::uint32_t RawBufferCapacity(std::uint32_t width, std::uint32_t height) {
  return (width * 16u + 4u) * height;
}

InflateStatus InflateZlib(std::span<const std::uint8_t> stream, std::uint32_t capacity,
                          std::vector<std::uint8_t>& raw) {
  raw.clear();
  if (stream.size() > UINT_MAX) return InflateStatus::Failed;
  Inflater inflater(15);  // a zlib stream
  if (!inflater.ready()) return InflateStatus::NoMemory;
  z_stream& z = inflater.stream();
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  std::size_t produced = 0;
  std::uint8_t probe = 0;  // where a full buffer shows whether the stream wants more room
  for (;;) {
    bool full = produced == raw.size();
    if (full && raw.size() < capacity) {
      std::size_t grown =
          std::min<std::size_t>(capacity, std::max(raw.size() * 2, kFirstOutputSize));
      try {
        raw.resize(grown);
      } catch (const std::bad_alloc&) {
        return InflateStatus::NoMemory;
      }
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
    if (result == Z_MEM_ERROR) return InflateStatus::NoMemory;
    if (result == Z_BUF_ERROR && z.avail_in == 0) return InflateStatus::Failed;  // truncated
    if (result != Z_OK && result != Z_BUF_ERROR) return InflateStatus::Failed;
  }
  raw.resize(produced);
  return InflateStatus::Ok;
}

bool BuildZlibStream(std::span<const std::uint8_t> raw, const ZopfliOptions& options,
                     std::vector<std::uint8_t>& stream) {
  stream.clear();
  try {
    stream = {0x78, 0x01};  // deflate, 32 KiB window, level field 0, no dictionary
    if (!DeflateWithZopfli(options, raw, stream)) return false;
    AppendBigEndian32(stream, static_cast<std::uint32_t>(adler32_z(1, raw.data(), raw.size())));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

std::uint32_t IdatCrc(const std::uint8_t* data, std::size_t length) {
  static constexpr Bytef kType[4] = {'I', 'D', 'A', 'T'};
  uLong crc = crc32_z(0, kType, 4);
  if (length == 0) return static_cast<std::uint32_t>(crc);  // a null buffer would reset the CRC
  return static_cast<std::uint32_t>(crc32_z(crc, data, length));
}
