// The survey of a picture's colours and the packing of its pixels into smaller colour types.
#include "optimize/reductions.h"

#include <zlib.h>

#include <algorithm>
#include <unordered_map>

#include "support/big_endian.h"

namespace {

// SurveyColours stops counting colours once there are more than this many distinct ones.
constexpr std::size_t kMostEntries = 256;

unsigned Luma(Rgba p) {
  // The weights sum to 1000, so 8-bit white gives 255000.
  return 299 * Red(p) + 587 * Green(p) + 114 * Blue(p);  // integer: the same on every machine
}

// Writes `value` (`depth` bits) as sample `index` of `row`, most significant first; the row starts
// zeroed.
void PutSample(std::uint8_t* row, std::uint64_t index, unsigned depth, unsigned value) {
  // Low depths OR the value into its byte, so the row must start zeroed and the value must fit the
  // depth. At depth 4, sample 3 is bit 12, shift 0, the low half of byte 1.
  switch (depth) {
    case 16:
      row[index * 2] = static_cast<std::uint8_t>(value >> 8);
      row[index * 2 + 1] = static_cast<std::uint8_t>(value);
      return;
    case 8:
      row[index] = static_cast<std::uint8_t>(value);
      return;
    default: {
      const std::uint64_t bit = index * depth;
      const unsigned shift = 8 - depth - static_cast<unsigned>(bit % 8);
      row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | value << shift);
    }
  }
}

// Translucent entries first (by alpha), then as `before` orders them.
template <typename Before>
void SortEntries(std::vector<std::pair<Rgba, std::uint64_t>>& entries, const Before& before) {
  // Different alphas decide at once: an alpha of 255 goes last, lower alpha first. The order is 0,
  // 128, 255, since palettes hold 8-bit samples. Only equal alphas are left to `before`.
  std::sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
    const unsigned alphaA = Alpha(a.first), alphaB = Alpha(b.first);
    if (alphaA != alphaB && (alphaA != 255 || alphaB != 255)) {
      if (alphaA == 255 || alphaB == 255) return alphaB == 255;
      return alphaA < alphaB;
    }
    return before(a, b);
  });
}

ColourFormat PaletteFormat(const std::vector<std::pair<Rgba, std::uint64_t>>& entries) {
  ColourFormat format;
  format.colourType = 3;
  const std::size_t n = entries.size();
  // The least depth whose indices reach every entry: 3 colours give 2 bits, 17 give 8.
  format.bitDepth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
  for (const auto& entry : entries) format.palette.push_back(entry.first);
  return format;
}

}  // namespace

ColourSurvey SurveyColours(const Pixels& pixels) {
  ColourSurvey survey;
  const unsigned opaque = pixels.Opaque();
  // eightBits can only stay true for a 16-bit picture; for an 8-bit one it starts and stays false.
  bool binaryAlpha = true, oneHidden = true, eightBits = pixels.sixteen;
  std::optional<Rgba> hidden;  // the colour of the first transparent pixel
  // The bits are tested on red alone. They mean a grey depth only when survey.grey holds, and only
  // CandidateFormats's type 0 uses them.
  unsigned greyMultiples =
      0;  // bit i set: some grey sample is no multiple of the step of depth 2^i
  std::unordered_map<Rgba, std::uint64_t> colours;
  bool many = false;
  // The run starts empty, so a first pixel equal to this start value just grows it to 1 and is
  // still counted.
  Rgba last = ~Rgba{0};
  std::uint64_t run = 0;
  // Adds a whole run of equal pixels in one map update. After the 257th distinct colour, no more
  // counting is done.
  const auto countRun = [&] {
    if (run == 0 || many) return;
    colours[last] += run;
    if (colours.size() > kMostEntries) many = true;
  };
  for (const Rgba p : pixels.rgba) {
    const unsigned r = Red(p), g = Green(p), b = Blue(p), a = Alpha(p);
    if (a != opaque) survey.opaque = false;
    if (r != g || g != b) survey.grey = false;
    if (a != 0 && a != opaque) binaryAlpha = false;
    if (a == 0) {
      const Rgba colour = p;
      if (!hidden)
        hidden = colour;
      else if (*hidden != colour)
        oneHidden = false;
    }
    // A 16-bit sample fits 8 bits when both its bytes are equal, as 0xABAB does with 0xAB.
    if (eightBits && ((r >> 8) != (r & 0xFF) || (g >> 8) != (g & 0xFF) || (b >> 8) != (b & 0xFF) ||
                      (a >> 8) != (a & 0xFF))) {
      eightBits = false;
    }
    if (!pixels.sixteen) {
      if (r % 17) greyMultiples |= 4;
      if (r % 85) greyMultiples |= 2;
      if (r % 255) greyMultiples |= 1;
    }
    if (p == last) {
      ++run;
    } else {
      countRun();
      last = p;
      run = 1;
    }
  }
  countRun();
  survey.eightBits = eightBits;
  // Reds only 0 and 255 set no bit, so depth 1. Reds 0, 85, 170 and 255 set bit 2 alone, so depth
  // 2.
  survey.greyDepth = pixels.sixteen         ? 16
                     : !(greyMultiples & 1) ? 1
                     : !(greyMultiples & 2) ? 2
                     : !(greyMultiples & 4) ? 4
                                            : 8;
  // Alpha only 0 or full, with one hidden colour, and at least one transparent pixel.
  if (!survey.opaque && binaryAlpha && oneHidden && hidden) {
    // The comparison leaves out the alpha lane, since an opaque pixel differs from the key only
    // there.
    const Rgba colourOnly = *hidden & ~Rgba{0xFFFF};
    const bool taken = std::any_of(pixels.rgba.begin(), pixels.rgba.end(), [&](Rgba p) {
      return Alpha(p) == opaque && (p & ~Rgba{0xFFFF}) == colourOnly;
    });
    if (!taken) survey.key = *hidden;
  }
  if (!many) {
    survey.colours.assign(colours.begin(), colours.end());
    std::sort(survey.colours.begin(), survey.colours.end());  // the map's order is no order
  }
  return survey;
}

void ReduceToEightBits(Pixels& pixels) {
  for (Rgba& p : pixels.rgba) {
    // Takes the high byte, which equals the low one whenever survey.eightBits holds.
    p = MakeRgba(Red(p) >> 8, Green(p) >> 8, Blue(p) >> 8, Alpha(p) >> 8);
  }
  pixels.sixteen = false;
}

std::vector<ColourFormat> CandidateFormats(const Pixels& pixels, const ColourSurvey& survey,
                                           std::span<const Rgba> originalPalette) {
  std::vector<ColourFormat> formats;
  ColourFormat plain;
  // An alpha channel is needed only when some pixel is not opaque and no colour key covers that.
  const bool alphaChannel = !survey.opaque && !survey.key;
  plain.colourType = survey.grey ? (alphaChannel ? 4 : 0) : (alphaChannel ? 6 : 2);
  // Grey without alpha can use the surveyed depth below 8. Grey with alpha, RGB and RGBA need 8;
  // 16-bit pictures keep 16.
  plain.bitDepth = pixels.sixteen ? 16 : plain.colourType == 0 ? survey.greyDepth : 8;
  if (!survey.opaque && survey.key) plain.key = survey.key;
  formats.push_back(plain);

  // Palettes are offered only for 8-bit pictures whose survey counted at most 256 colours.
  if (pixels.sixteen || survey.colours.empty()) return formats;
  auto byCount = survey.colours;
  // Most frequent first within each alpha group, with ties broken by colour value, so the order
  // never depends on the map.
  SortEntries(byCount, [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  formats.push_back(PaletteFormat(byCount));

  auto ordered = survey.colours;
  if (!originalPalette.empty()) {
    // The file's own order: each colour where its first entry stood.
    const auto place = [&](Rgba colour) {
      // A colour absent from originalPalette gets its size and sorts after every colour that is in
      // it.
      return std::find(originalPalette.begin(), originalPalette.end(), colour) -
             originalPalette.begin();
    };
    SortEntries(ordered,
                [&](const auto& a, const auto& b) { return place(a.first) < place(b.first); });
  } else {
    SortEntries(ordered, [](const auto& a, const auto& b) {
      const unsigned lumaA = Luma(a.first), lumaB = Luma(b.first);
      return lumaA != lumaB ? lumaA < lumaB : a.first < b.first;
    });
  }
  // The same order would give an identical palette, so it is offered once.
  if (ordered != byCount) formats.push_back(PaletteFormat(ordered));
  return formats;
}

std::vector<std::uint8_t> PackRows(const Pixels& pixels, const ColourFormat& format) {
  const unsigned depth = format.bitDepth;
  const std::size_t rowBytes = static_cast<std::size_t>(RowBytes(pixels.width, format.Bits()));
  std::vector<std::uint8_t> rows(rowBytes * pixels.height, 0);
  std::unordered_map<Rgba, unsigned> index;
  for (std::size_t i = 0; i < format.palette.size(); ++i) {
    index.emplace(format.palette[i], static_cast<unsigned>(i));
  }
  // Divides the scaled grey back into a raw sample: 170 at depth 2 gives 2.
  const unsigned greyStep = depth < 8 ? 255 / ((1u << depth) - 1) : 1;
  // Caches the index for runs of equal pixels. Palettes exist only for 8-bit pictures, whose
  // pixels never equal this start value, so the first pixel always looks up.
  Rgba last = ~Rgba{0};
  unsigned lastIndex = 0;
  for (std::uint32_t y = 0; y < pixels.height; ++y) {
    std::uint8_t* row = rows.data() + y * rowBytes;
    const Rgba* line = pixels.rgba.data() + std::size_t{y} * pixels.width;
    for (std::uint32_t x = 0; x < pixels.width; ++x) {
      const Rgba p = line[x];
      switch (format.colourType) {
        case 0:
          PutSample(row, x, depth, Red(p) / greyStep);
          break;
        case 2:
          PutSample(row, std::uint64_t{x} * 3, depth, Red(p));
          PutSample(row, std::uint64_t{x} * 3 + 1, depth, Green(p));
          PutSample(row, std::uint64_t{x} * 3 + 2, depth, Blue(p));
          break;
        case 3:
          if (p != last) {
            last = p;
            // A pixel missing from the palette makes at() throw std::out_of_range.
            lastIndex = index.at(p);
          }
          PutSample(row, x, depth, lastIndex);
          break;
        case 4:
          PutSample(row, std::uint64_t{x} * 2, depth, Red(p));
          PutSample(row, std::uint64_t{x} * 2 + 1, depth, Alpha(p));
          break;
        default:
          PutSample(row, std::uint64_t{x} * 4, depth, Red(p));
          PutSample(row, std::uint64_t{x} * 4 + 1, depth, Green(p));
          PutSample(row, std::uint64_t{x} * 4 + 2, depth, Blue(p));
          PutSample(row, std::uint64_t{x} * 4 + 3, depth, Alpha(p));
      }
    }
  }
  return rows;
}

std::vector<std::uint8_t> MakeChunk(const char (&type)[5], std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> chunk;
  chunk.reserve(data.size() + 12);
  AppendBigEndian32(chunk, static_cast<std::uint32_t>(data.size()));
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The CRC covers type and data but not the length, hence the start at offset 4.
  uLong crc = crc32_z(0, chunk.data() + 4, 4);
  // zlib's crc32 returns 0 for a null buffer, which an empty span may have; the guard keeps the
  // type's CRC.
  if (!data.empty()) crc = crc32_z(crc, data.data(), data.size());
  AppendBigEndian32(chunk, static_cast<std::uint32_t>(crc));
  return chunk;
}

ColourChunks ColourChunksOf(std::uint32_t width, std::uint32_t height, const ColourFormat& format) {
  ColourChunks chunks;
  std::vector<std::uint8_t> data;
  AppendBigEndian32(data, width);
  AppendBigEndian32(data, height);
  // Bit depth, colour type, compression method 0, filter method 0, no interlace.
  data.insert(data.end(), {format.bitDepth, format.colourType, 0, 0, 0});
  chunks.ihdr = MakeChunk("IHDR", data);
  if (format.colourType == 3) {
    std::vector<std::uint8_t> plte, trns;
    for (const Rgba entry : format.palette) {
      plte.insert(plte.end(),
                  {static_cast<std::uint8_t>(Red(entry)), static_cast<std::uint8_t>(Green(entry)),
                   static_cast<std::uint8_t>(Blue(entry))});
      // Alpha bytes are gathered for every entry; the trailing opaque ones are trimmed below.
      trns.push_back(static_cast<std::uint8_t>(Alpha(entry)));
    }
    // Entries past the last translucent one are opaque without a tRNS byte.
    while (!trns.empty() && trns.back() == 255) trns.pop_back();
    chunks.plte = MakeChunk("PLTE", plte);
    // A palette whose entries are all opaque gets no tRNS.
    if (!trns.empty()) chunks.trns = MakeChunk("tRNS", trns);
  } else if (format.key) {
    std::vector<std::uint8_t> trns;
    const auto put16 = [&trns](unsigned value) {
      trns.push_back(static_cast<std::uint8_t>(value >> 8));
      trns.push_back(static_cast<std::uint8_t>(value));
    };
    if (format.colourType == 0) {
      // A grey key is stored as a raw sample of the chosen depth, the same division PackRows uses.
      const unsigned step = format.bitDepth < 8 ? 255 / ((1u << format.bitDepth) - 1) : 1;
      put16(Red(*format.key) / step);
    } else {
      put16(Red(*format.key));
      put16(Green(*format.key));
      put16(Blue(*format.key));
    }
    chunks.trns = MakeChunk("tRNS", trns);
  }
  return chunks;
}
