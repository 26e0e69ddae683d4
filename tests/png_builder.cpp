// Test PNG construction and inspection with zlib as the independent reference.
#include "tests/png_builder.h"

#include <zlib.h>

#include <algorithm>
#include <random>
#include <stdexcept>

namespace testpng {
namespace {

// Writes v as four bytes, most significant first, as PNG stores integers.
void Put32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

std::uint32_t Get32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

std::size_t RowBytes(std::uint32_t width, const ImageFormat& f) {
  return (std::size_t{width} * Channels(f.colourType) * f.bitDepth + 7) / 8;
}

// Visits each chunk after the 8-byte signature. A chunk takes 12 bytes plus its data: length,
// type, data, CRC. visit gets the type, the offset of the length field and the data length.
// Parsing stops quietly at a chunk that runs past the end.
template <typename Visit>
void ForEachChunk(const Bytes& png, Visit visit) {
  std::size_t at = 8;
  while (at + 12 <= png.size()) {
    std::uint32_t length = Get32(png, at);
    if (at + 12 + length > png.size()) break;
    visit(std::string(png.begin() + at + 4, png.begin() + at + 8), at, length);
    at += 12 + std::size_t{length};
  }
}

}  // namespace

// Maps colour type 2 to 3 channels, 4 to 2 and 6 to 4. Every other type, grey or palette, has 1
// channel.
unsigned Channels(std::uint8_t colourType) {
  switch (colourType) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

// The CRC covers the type and the data but not the length. When goodCrc is false, all its bits are
// flipped, so it can never match.
Bytes Chunk(const std::string& type, const Bytes& data, bool goodCrc) {
  Bytes out;
  out.reserve(12 + data.size());
  Put32(out, static_cast<std::uint32_t>(data.size()));
  for (char c : type) out.push_back(static_cast<std::uint8_t>(c));
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, out.data() + 4, static_cast<uInt>(4 + data.size()));
  Put32(out, static_cast<std::uint32_t>(goodCrc ? crc : crc ^ 0xFFFFFFFFu));
  return out;
}

// Writes width, height, bit depth, colour type, compression 0, filter 0, then interlace.
Bytes IhdrData(const ImageFormat& f) {
  Bytes out;
  Put32(out, f.width);
  Put32(out, f.height);
  out.insert(out.end(), {f.bitDepth, f.colourType, 0, 0, f.interlace});
  return out;
}

// Gives each row of each pass a random filter type 0..4 and data bytes. The same seed yields the
// same bytes, because mt19937 is deterministic.
Bytes RawImageData(const ImageFormat& f, std::uint32_t seed) {
  struct Pass {
    std::uint32_t x0, y0, dx, dy;
  };
  const std::vector<Pass> passes =
      f.interlace ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                      {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                  : std::vector<Pass>{{0, 0, 1, 1}};
  std::mt19937 random(seed);
  Bytes raw;
  for (const Pass& p : passes) {
    std::uint32_t w = f.width > p.x0 ? (f.width - p.x0 + p.dx - 1) / p.dx : 0;
    std::uint32_t h = f.height > p.y0 ? (f.height - p.y0 + p.dy - 1) / p.dy : 0;
    if (w == 0 || h == 0) continue;
    for (std::uint32_t y = 0; y < h; ++y) {
      raw.push_back(static_cast<std::uint8_t>(random() % 5));
      // Smooth-ish pixels so that the data compresses like a picture, not like noise.
      for (std::size_t i = 0, n = RowBytes(w, f); i < n; ++i) {
        // For example, i=10, y=1 gives (30+7)/5 = 7, plus 0..3.
        raw.push_back(static_cast<std::uint8_t>((i * 3 + y * 7) / 5 + random() % 4));
      }
    }
  }
  return raw;
}

Bytes ZlibCompress(const Bytes& raw, int level) {
  // compressBound is large enough for any result of compress2. After compressing, the buffer is
  // cut to the size actually written.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

Bytes Png(const std::vector<Bytes>& pieces) {
  Bytes out = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  for (const Bytes& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

Bytes SimplePng(const ImageFormat& f, std::uint32_t seed) {
  std::vector<Bytes> pieces = {Chunk("IHDR", IhdrData(f))};
  // For a palette image there are 2^depth entries, so every index the depth can hold is in range.
  if (f.colourType == 3) {
    Bytes palette;
    for (int i = 0; i < (1 << f.bitDepth); ++i)
      palette.insert(palette.end(), {std::uint8_t(i), 7, 9});
    pieces.push_back(Chunk("PLTE", palette));
  }
  pieces.push_back(Chunk("IDAT", ZlibCompress(RawImageData(f, seed))));
  pieces.push_back(Chunk("IEND", {}));
  return Png(pieces);
}

Bytes FctlData(std::uint32_t sequence, std::uint32_t width, std::uint32_t height, std::uint32_t x,
               std::uint32_t y, std::uint8_t dispose, std::uint8_t blend) {
  Bytes out;
  for (std::uint32_t value : {sequence, width, height, x, y}) Put32(out, value);
  // The five fields are written big-endian, followed by six fixed bytes ending in dispose and
  // blend.
  out.insert(out.end(), {0, 1, 0, 10, dispose, blend});
  return out;
}

Bytes FdatData(std::uint32_t sequence, const Bytes& data) {
  // Sized at once and copied into: GCC 12 warns about a range insert here at -O3.
  Bytes out(4 + data.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(sequence >> (24 - 8 * i));
  std::copy(data.begin(), data.end(), out.begin() + 4);
  return out;
}

// A complete zlib stream of `total` zero bytes (a multiple of 1 MiB), built from one flushed
// deflate block repeated, so that a stream for gigabytes costs milliseconds to make.
Bytes ZeroBomb(std::uint64_t total) {
  constexpr std::size_t kPiece = 1 << 20;
  const std::vector<Bytef> zeros(kPiece, 0);
  z_stream z{};
  deflateInit(&z, 9);
  Bytes out;
  auto deflatePiece = [&](int flush) {
    z.next_in = const_cast<Bytef*>(zeros.data());
    // Z_FINISH is given no input, so it only closes the stream.
    z.avail_in = flush == Z_FINISH ? 0 : kPiece;
    Bytes piece;
    Bytef buffer[1 << 16];
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      piece.insert(piece.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (z.avail_out == 0);
    return piece;
  };
  // A full flush ends each piece on a byte boundary and lets the next one refer back to nothing
  // before it, so the second piece's bytes stand for every further mebibyte.
  out = deflatePiece(Z_FULL_FLUSH);
  // The first piece carries the zlib header, which is why only the second piece is repeated. For
  // total = 3 MiB the loop appends it twice, giving three pieces.
  const Bytes repeated = deflatePiece(Z_FULL_FLUSH);
  for (std::uint64_t done = kPiece; done < total; done += kPiece) {
    out.insert(out.end(), repeated.begin(), repeated.end());
  }
  z.next_in = nullptr;
  Bytes last = deflatePiece(Z_FINISH);
  deflateEnd(&z);
  // The final block and a trailer for `total` zeros in place of the one zlib wrote.
  last.resize(last.size() - 4);
  out.insert(out.end(), last.begin(), last.end());
  // The checksum starts from the first mebibyte's checksum. Each further mebibyte is combined in
  // without feeding the data through again.
  uLong adler = adler32(1, zeros.data(), kPiece);
  for (std::uint64_t done = kPiece; done < total; done += kPiece) {
    adler = adler32_combine(adler, adler32(1, zeros.data(), kPiece), kPiece);
  }
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(adler >> shift));
  return out;
}

// The stream goes into the IDAT exactly as given, so a test can pass in a broken or oversized
// stream.
Bytes PngWithIdat(const ImageFormat& format, const Bytes& stream) {
  return Png({Chunk("IHDR", IhdrData(format)), Chunk("IDAT", stream), Chunk("IEND", {})});
}

// Joins the data of every IDAT chunk in order, since one zlib stream may be split across several.
// The data starts 8 bytes after the length field.
Bytes JoinedIdat(const Bytes& png) {
  Bytes out;
  ForEachChunk(png, [&](const std::string& type, std::size_t at, std::uint32_t length) {
    if (type == "IDAT") out.insert(out.end(), png.begin() + at + 8, png.begin() + at + 8 + length);
  });
  return out;
}

std::vector<std::string> ChunkTypes(const Bytes& png) {
  std::vector<std::string> types;
  ForEachChunk(png,
               [&](const std::string& type, std::size_t, std::uint32_t) { types.push_back(type); });
  return types;
}

bool AllCrcsValid(const Bytes& png) {
  bool valid = true;
  ForEachChunk(png, [&](const std::string&, std::size_t at, std::uint32_t length) {
    // The CRC is recomputed over the type and data of each chunk that fits in the file.
    uLong crc = crc32(0, png.data() + at + 4, 4 + length);
    valid = valid && crc == Get32(png, at + 8 + length);
  });
  return valid;
}

// Returns true only when the stream ends properly. An error, or input that runs out first, ends
// the loop with false, and raw then keeps whatever was already inflated.
bool Inflate(const Bytes& stream, Bytes& raw) {
  raw.clear();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  std::uint8_t buffer[65536];
  int result;
  do {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    result = inflate(&z, Z_NO_FLUSH);
    raw.insert(raw.end(), buffer, buffer + (sizeof buffer - z.avail_out));
  } while (result == Z_OK);
  inflateEnd(&z);
  return result == Z_STREAM_END;
}

// The rewritten file must hold exactly IHDR, then PLTE and tRNS only where the original had them,
// then one IDAT and IEND, with valid CRCs. Its inflated bytes, filter-type bytes included, must
// equal the original's. Other chunks in the original are ignored.
bool SameImage(const Bytes& rewritten, const Bytes& original) {
  const std::vector<std::string> originalTypes = ChunkTypes(original);
  std::vector<std::string> layout = {"IHDR"};
  for (const char* kept : {"PLTE", "tRNS"}) {
    if (std::find(originalTypes.begin(), originalTypes.end(), kept) != originalTypes.end()) {
      layout.push_back(kept);
    }
  }
  layout.insert(layout.end(), {"IDAT", "IEND"});
  Bytes image, originalImage;
  return ChunkTypes(rewritten) == layout && AllCrcsValid(rewritten) &&
         Inflate(JoinedIdat(rewritten), image) && Inflate(JoinedIdat(original), originalImage) &&
         image == originalImage;
}

}  // namespace testpng
