// Unfiltering, Adam7 and the sample layouts of PNG's colour types, read into RGBA.
#include "optimize/pixels.h"

#include <algorithm>

#include "optimize/row_filters.h"
#include "png/image_room.h"

namespace {

// A pass's pixel (px, py) is image pixel (x + px·dx, y + py·dy).
struct Adam7Pass {
  unsigned x, y, dx, dy;
};
// The seven Adam7 passes in stored order. For example, pass 2 {4, 0, 8, 8} holds columns 4, 12,
// 20… of rows 0, 8, 16….
constexpr Adam7Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
// A non-interlaced image is read as one pass with step 1, so DecodePixels runs the same loop for
// both interlace methods.
constexpr Adam7Pass kWhole = {0, 0, 1, 1};

// The sample at `index` of an unfiltered row of `depth`-bit samples, most significant first.
unsigned Sample(const std::uint8_t* row, std::uint64_t index, unsigned depth) {
  switch (depth) {
    case 16:
      return unsigned{row[index * 2]} << 8 | row[index * 2 + 1];
    case 8:
      return row[index];
    default: {
      // Sub-byte depths: at depth 2, sample 5 starts at bit 10. Its shift is 8 − 2 − 2 = 4, so it
      // is (row[1] >> 4) & 3, the second sample of byte 1.
      const std::uint64_t bit = index * depth;
      const unsigned shift = 8 - depth - static_cast<unsigned>(bit % 8);
      return (row[bit / 8] >> shift) & ((1u << depth) - 1);
    }
  }
}

// How a row's samples become RGBA: the colour type, the depth, the palette and the colour key.
class SampleReader {
 public:
  SampleReader(const ImageHeader& header, const ColourInfo& colours)
      : type_(header.colourType), depth_(header.bitDepth), colours_(colours) {
    // Depths below 8 are scaled by repeating their bits. The factor is 17 at depth 4 (5 becomes 85
    // = 0x55), 85 at depth 2 and 255 at depth 1.
    scale_ = depth_ < 8 ? 255 / ((1u << depth_) - 1) : 1;
    opaque_ = depth_ == 16 ? 0xFFFF : 0xFF;
  }

  // False when the chunks beside the data don't describe one picture (see DecodePixels).
  bool Ready() {
    // Palette images build their whole RGBA table here, once. Keyed types decode the tRNS key so
    // that Read compares raw samples.
    const auto& trns = colours_.transparency;
    const unsigned largest = (1u << depth_) - 1;
    switch (type_) {
      case 3: {
        // A PLTE must hold 1 to 256 whole entries, and a tRNS can't be longer than the palette.
        const std::size_t entries = colours_.palette.size() / 3;
        if (!colours_.hasPalette || colours_.palette.size() % 3 != 0 || entries == 0 ||
            entries > 256 || (colours_.hasTransparency && trns.size() > entries)) {
          return false;
        }
        // Every one of the 256 slots is set, unused ones to 0. Read checks entryCount_ before any
        // index reaches the table.
        for (std::size_t i = 0; i < 256; ++i) {
          const bool present = i < entries;
          entries_[i] = present
                            ? MakeRgba(colours_.palette[i * 3], colours_.palette[i * 3 + 1],
                                       colours_.palette[i * 3 + 2],
                                       colours_.hasTransparency && i < trns.size() ? trns[i] : 255)
                            : 0;
        }
        entryCount_ = entries;
        return true;
      }
      case 0:
        if (!colours_.hasTransparency) return true;
        if (trns.size() != 2) return false;
        // The key is compared with the raw sample before scaling, so it must fit the depth. At
        // depth 2, a key of 4 fails.
        key_ = unsigned{trns[0]} << 8 | trns[1];
        keyed_ = true;
        return key_ <= largest;
      case 2:
        if (!colours_.hasTransparency) return true;
        if (trns.size() != 6) return false;
        for (int i = 0; i < 3; ++i) {
          keyRgb_[i] = unsigned{trns[i * 2]} << 8 | trns[i * 2 + 1];
          if (keyRgb_[i] > largest) return false;
        }
        keyed_ = true;
        return true;
      default:
        return !colours_.hasTransparency;  // types 4 and 6 have an alpha channel and no tRNS
    }
  }

  // The pixel at `x` of an unfiltered row; false for a palette index without an entry.
  bool Read(const std::uint8_t* row, std::uint64_t x, Rgba& pixel) const {
    switch (type_) {
      case 0: {
        const unsigned grey = Sample(row, x, depth_);
        // The key test uses the unscaled sample; only the colour is scaled afterwards.
        const unsigned alpha = keyed_ && grey == key_ ? 0 : opaque_;
        const unsigned g = grey * scale_;
        pixel = MakeRgba(g, g, g, alpha);
        return true;
      }
      case 2: {
        // BitsPerPixel allows type 2 only at 8 or 16 bits, so these samples need no scaling.
        const unsigned r = Sample(row, x * 3, depth_), g = Sample(row, x * 3 + 1, depth_),
                       b = Sample(row, x * 3 + 2, depth_);
        const bool key = keyed_ && r == keyRgb_[0] && g == keyRgb_[1] && b == keyRgb_[2];
        pixel = MakeRgba(r, g, b, key ? 0 : opaque_);
        return true;
      }
      case 3: {
        const unsigned index = Sample(row, x, depth_);
        // Indices at or past the palette's size make DecodePixels fail, not show a colour.
        if (index >= entryCount_) return false;
        pixel = entries_[index];
        return true;
      }
      case 4: {
        const unsigned g = Sample(row, x * 2, depth_);
        pixel = MakeRgba(g, g, g, Sample(row, x * 2 + 1, depth_));
        return true;
      }
      // Only type 6 reaches here, since BitsPerPixel has rejected any other type before a reader
      // is built.
      default:
        pixel = MakeRgba(Sample(row, x * 4, depth_), Sample(row, x * 4 + 1, depth_),
                         Sample(row, x * 4 + 2, depth_), Sample(row, x * 4 + 3, depth_));
        return true;
    }
  }

 private:
  unsigned type_, depth_;
  // A reference: the ColourInfo and the chunk data its spans point into must outlive the reader.
  const ColourInfo& colours_;
  unsigned scale_ = 1, opaque_ = 0xFF;
  bool keyed_ = false;
  unsigned key_ = 0;
  unsigned keyRgb_[3] = {};
  Rgba entries_[256] = {};
  std::size_t entryCount_ = 0;
};

// Counts the positions start, start + step, … below size. For width 10, start 4 and step 8, (10 −
// 4 + 7) / 8 = 1, column 4 alone. For width 4 and start 4 it is 0.
std::uint64_t PassSize(std::uint64_t size, unsigned start, unsigned step) {
  return size > start ? (size - start + step - 1) / step : 0;
}

}  // namespace

// The pairs allowed are: grey at 1, 2, 4, 8 or 16 bits; palette at 1, 2, 4 or 8; RGB, grey with
// alpha and RGBA at 8 or 16.
unsigned BitsPerPixel(unsigned colourType, unsigned bitDepth) {
  const bool depth8or16 = bitDepth == 8 || bitDepth == 16;
  const bool low = bitDepth == 1 || bitDepth == 2 || bitDepth == 4;
  switch (colourType) {
    case 0:
      return low || depth8or16 ? bitDepth : 0;
    case 2:
      return depth8or16 ? 3 * bitDepth : 0;
    case 3:
      return low || bitDepth == 8 ? bitDepth : 0;
    case 4:
      return depth8or16 ? 2 * bitDepth : 0;
    case 6:
      return depth8or16 ? 4 * bitDepth : 0;
    default:
      return 0;
  }
}

// Rounds up to whole bytes, e.g. 5 pixels of 2 bits take 10 bits, so 2 bytes.
std::uint64_t RowBytes(std::uint64_t width, unsigned bitsPerPixel) {
  return (width * bitsPerPixel + 7) / 8;
}

bool DecodePixels(const ImageHeader& header, std::span<const std::uint8_t> ihdrData,
                  const ColourInfo& colours, std::span<const std::uint8_t> raw, Pixels& pixels) {
  const unsigned bits = BitsPerPixel(header.colourType, header.bitDepth);
  // Compression method and filter method 0, the only ones PNG defines.
  if (!header.complete || ihdrData.size() != 13 || ihdrData[10] != 0 || ihdrData[11] != 0 ||
      header.width == 0 || header.height == 0 || header.width > 0x7FFFFFFF ||
      header.height > 0x7FFFFFFF || bits == 0 || header.interlace > 1) {
    return false;
  }
  // The row loop below reads raw by offset without further bounds checks, relying on this
  // equality.
  if (RawBufferCapacity(header) != raw.size()) return false;
  SampleReader reader(header, colours);
  if (!reader.Ready()) return false;

  pixels.width = header.width;
  pixels.height = header.height;
  pixels.sixteen = header.bitDepth == 16;
  pixels.rgba.assign(std::size_t{header.width} * header.height, 0);
  // The distance back to the byte the filters call "left", never below 1. RGBA at 16 bits gives 8
  // and grey at 2 bits gives 1.
  const unsigned bytesPerPixel = std::max(1u, bits / 8);
  std::vector<std::uint8_t> row, prior;
  std::size_t at = 0;
  const std::span<const Adam7Pass> passes =
      header.interlace == 1 ? std::span<const Adam7Pass>(kAdam7) : std::span(&kWhole, 1);
  for (const Adam7Pass& pass : passes) {
    const std::uint64_t width = PassSize(header.width, pass.x, pass.dx);
    const std::uint64_t height = PassSize(header.height, pass.y, pass.dy);
    // An empty pass has no rows, not even filter bytes, in the data; a 1×1 interlaced image has
    // only pass 1.
    if (width == 0 || height == 0) continue;
    const std::size_t rowBytes = static_cast<std::size_t>(RowBytes(width, bits));
    // The first row of every pass is unfiltered against a zero row above it.
    prior.assign(rowBytes, 0);
    row.resize(rowBytes);
    for (std::uint64_t y = 0; y < height; ++y) {
      const unsigned type = raw[at];
      std::copy_n(raw.begin() + static_cast<std::ptrdiff_t>(at + 1), rowBytes, row.begin());
      at += 1 + rowBytes;
      if (!UnfilterRow(type, row.data(), prior.data(), rowBytes, bytesPerPixel)) return false;
      const std::uint64_t imageY = pass.y + y * pass.dy;
      Rgba* out = pixels.rgba.data() + imageY * header.width;
      for (std::uint64_t x = 0; x < width; ++x) {
        if (!reader.Read(row.data(), x, out[pass.x + x * pass.dx])) return false;
      }
      // The unfiltered row becomes the row above; the old buffer is overwritten by the next copy.
      row.swap(prior);
    }
  }
  return true;
}

// Takes the first byte of each rowBytes + 1 bytes, e.g. offsets 0, 4, 8 for rowBytes 3.
std::vector<std::uint8_t> FilterTypesOf(std::span<const std::uint8_t> raw, std::uint64_t rowBytes) {
  std::vector<std::uint8_t> types;
  for (std::size_t at = 0; at < raw.size(); at += static_cast<std::size_t>(rowBytes) + 1) {
    types.push_back(raw[at]);
  }
  return types;
}
