// Writes the fuzz seed corpora into the folders named on the command line. The PNG rewrite's: small
// PNGs of every colour type and bit depth, plain and interlaced, and the layouts the chunk walk
// must cope with (tRNS, several IDATs, animations, chunks after IEND, no IEND, repeated IHDR and
// PLTE, stored and fixed blocks). The deflate's: an options byte followed by image data of each
// colour type, runs of one byte and noise.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/png_builder.h"

namespace {

using testpng::Bytes;
using testpng::Chunk;
using testpng::ImageFormat;

// A corpus entry: `name` plus the extension given to Write becomes the file name, and `bytes` is
// the whole file.
struct Seed {
  std::string name;
  Bytes bytes;
};

// Builds `entries` RGB triples, so the PLTE length is always 3 × entries (16 entries give 48
// bytes); the first byte of each is i*5 modulo 256.
Bytes Palette(int entries) {
  Bytes palette;
  for (int i = 0; i < entries; ++i) palette.insert(palette.end(), {std::uint8_t(i * 5), 7, 200});
  return palette;
}

// IHDR, PLTE for palette images, then `middle`, the image's IDAT split in `parts`, and `tail`.
Bytes Build(const ImageFormat& format, int level, int parts, const std::vector<Bytes>& middle,
            const std::vector<Bytes>& tail) {
  std::vector<Bytes> pieces = {Chunk("IHDR", testpng::IhdrData(format))};
  // Palette images get 1 << bitDepth entries, the most that depth can index: depth 4 gives 16.
  if (format.colourType == 3) pieces.push_back(Chunk("PLTE", Palette(1 << format.bitDepth)));
  pieces.insert(pieces.end(), middle.begin(), middle.end());
  // The image data is compressed once at `level`; the loop below only cuts this one zlib stream,
  // so the parts concatenated are a valid stream.
  const Bytes stream = testpng::ZlibCompress(testpng::RawImageData(format, 11), level);
  for (int i = 0; i < parts; ++i) {
    // Integer cut points cover the stream exactly once: a 100-byte stream in 3 parts gives [0,33),
    // [33,66), [66,100). With `parts` 0 no IDAT is written.
    const std::size_t from = stream.size() * i / parts, to = stream.size() * (i + 1) / parts;
    pieces.push_back(Chunk("IDAT", Bytes(stream.begin() + from, stream.begin() + to)));
  }
  pieces.insert(pieces.end(), tail.begin(), tail.end());
  return testpng::Png(pieces);
}

std::vector<Seed> Seeds() {
  const Bytes iend = Chunk("IEND", {});
  std::vector<Seed> seeds;
  const std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> depths = {
      {0, {1, 2, 4, 8, 16}}, {2, {8, 16}}, {3, {1, 2, 4, 8}}, {4, {8, 16}}, {6, {8, 16}}};
  // One 5×3 seed per colour type, allowed depth and interlace choice, each ending with IEND:
  // (5+2+4+2+2) × 2 = 30 seeds.
  for (const auto& [type, bitDepths] : depths) {
    for (std::uint8_t depth : bitDepths) {
      for (std::uint8_t interlace : {0, 1}) {
        const ImageFormat format{5, 3, depth, type, interlace};
        seeds.push_back({"type" + std::to_string(type) + "-depth" + std::to_string(depth) +
                             (interlace ? "-adam7" : ""),
                         Build(format, 6, 1, {}, {iend})});
      }
    }
  }
  const ImageFormat rgb{7, 4, 8, 2, 0}, palette{6, 5, 4, 3, 0}, grey{9, 2, 8, 0, 1};
  seeds.push_back({"palette-trns", Build(palette, 6, 1, {Chunk("tRNS", {0, 128, 255})}, {iend})});
  seeds.push_back({"grey-trns", Build(grey, 6, 1, {Chunk("tRNS", {0, 9})}, {iend})});
  // tRNS goes in the tail, after the IDAT, so the chunk walk meets it out of its usual place.
  seeds.push_back(
      {"rgb-trns-late", Build(rgb, 6, 1, {}, {Chunk("tRNS", {0, 1, 0, 2, 0, 3}), iend})});
  seeds.push_back(
      {"three-idats-split-by-chunks", Build(rgb, 9, 3, {Chunk("gAMA", {0, 0, 0xB1, 0x8F})},
                                            {Chunk("tEXt", {'k', 0, 'v'}), iend})});
  // Twelve IDATs cut from a level-1 stream; a part is empty whenever two cut points round to the
  // same byte.
  seeds.push_back({"many-idats", Build(rgb, 1, 12, {}, {iend})});
  // An animation: acTL (2 frames, played forever), the first frame's fcTL before the image data,
  // the second frame after it.
  const Bytes fcTL0 = Chunk(
      "fcTL", {0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0});
  const Bytes fcTL1 = Chunk(
      "fcTL", {0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0});
  // The big-endian value 2 heads the fdAT data as its sequence number, ahead of the frame's zlib
  // stream.
  Bytes frame = {0, 0, 0, 2};
  const Bytes frameData = testpng::ZlibCompress(testpng::RawImageData(rgb, 12));
  frame.insert(frame.end(), frameData.begin(), frameData.end());
  seeds.push_back({"animation", Build(rgb, 6, 1, {Chunk("acTL", {0, 0, 0, 2, 0, 0, 0, 0}), fcTL0},
                                      {fcTL1, Chunk("fdAT", frame), iend})});
  // Frames smaller than the image at offsets, one spread over three fdATs, in an interlaced image.
  const ImageFormat interlaced{7, 4, 8, 2, 1};
  std::vector<Bytes> frames;
  // Numbering starts at 1 because the fcTL passed in `middle` takes 0; each frame uses one fcTL
  // and three fdATs, so numbers 1 to 8.
  std::uint32_t sequence = 1;
  for (std::uint32_t i = 0; i < 2; ++i) {
    // Frame i is (4−i)×(3−i): 4×3, then 3×2, both smaller than the 7×4 image.
    const ImageFormat small{4 - i, 3 - i, 8, 2, 1};
    frames.push_back(Chunk("fcTL", testpng::FctlData(sequence++, small.width, small.height, i + 1,
                                                     i, static_cast<std::uint8_t>(i), 1)));
    const Bytes data = testpng::ZlibCompress(testpng::RawImageData(small, 13 + i));
    // Each frame's stream is cut into thirds, as Build cuts IDAT data.
    for (std::size_t part = 0; part < 3; ++part) {
      frames.push_back(
          Chunk("fdAT",
                testpng::FdatData(sequence++, Bytes(data.begin() + data.size() * part / 3,
                                                    data.begin() + data.size() * (part + 1) / 3))));
    }
  }
  // IEND closes the tail, so every frame chunk comes after the image's own IDAT.
  frames.push_back(iend);
  seeds.push_back(
      {"animation-small-interlaced-frames",
       Build(interlaced, 6, 1,
             {Chunk("acTL", {0, 0, 0, 3, 0, 0, 0, 0}), Chunk("fcTL", testpng::FctlData(0, 7, 4))},
             frames)});
  // A second IDAT and an unknown chunk follow IEND, so the walk must cope with data past the end.
  seeds.push_back(
      {"chunks-after-iend",
       Build(rgb, 6, 1, {}, {iend, Chunk("IDAT", {0x78, 0x9C, 3, 0}), Chunk("zzZz", {1})})});
  // An empty tail: the file ends right after the second IDAT.
  seeds.push_back({"no-iend", Build(rgb, 6, 2, {}, {})});
  seeds.push_back({"stored-blocks", Build(rgb, 0, 1, {}, {iend})});
  seeds.push_back(
      {"two-ihdr-two-plte",
       Build(palette, 6, 1, {Chunk("PLTE", Palette(3)), Chunk("IHDR", testpng::IhdrData(palette))},
             {iend})});
  seeds.push_back(
      {"bad-crcs",
       testpng::Png({Chunk("IHDR", testpng::IhdrData(rgb), false),
                     Chunk("IDAT", testpng::ZlibCompress(testpng::RawImageData(rgb, 3)), false),
                     iend})});
  seeds.push_back(
      {"empty-image-data", testpng::Png({Chunk("IHDR", testpng::IhdrData(rgb)),
                                         Chunk("IDAT", testpng::ZlibCompress({})), iend})});
  // The header declares 65535×65535 RGBA while the IDAT holds four bytes.
  seeds.push_back({"huge-declared-size",
                   testpng::Png({Chunk("IHDR", testpng::IhdrData({65535, 65535, 8, 6, 0})),
                                 Chunk("IDAT", {0x78, 0x9C, 0x63, 0x00}), iend})});
  // 60,000 zeros behind a 4×4 greyscale header that needs only 4 rows of 1+4 bytes, 20 in all.
  seeds.push_back({"zeros-bomb",
                   testpng::Png({Chunk("IHDR", testpng::IhdrData({4, 4, 8, 0, 0})),
                                 Chunk("IDAT", testpng::ZlibCompress(Bytes(60000, 0), 9)), iend})});
  return seeds;
}

std::vector<Seed> DeflateSeeds() {
  std::vector<Seed> seeds;
  // The options byte is type & 3, so bit 2 (splitter off) and bit 3 (tile) stay clear; iterations
  // are 1 + that value: types 0 and 4 give 1, types 2 and 6 give 3, type 3 gives 4.
  for (const std::uint8_t type : {0, 2, 3, 4, 6}) {
    const ImageFormat format{60, 40, 8, type, 0};
    Bytes seed = {static_cast<std::uint8_t>(type & 3)};  // 1 to 4 iterations, blocks split
    const Bytes raw = testpng::RawImageData(format, type);
    seed.insert(seed.end(), raw.begin(), raw.end());
    seeds.push_back({"image-type" + std::to_string(type), seed});
  }
  // Options byte 1: two iterations, splitter on, no tile. Run r repeats byte r 100 + 300r times
  // (100 to 1600), then adds 200 bytes of i*r.
  Bytes runs = {1};
  for (int run = 0; run < 6; ++run) {
    runs.insert(runs.end(), 100 + run * 300, static_cast<std::uint8_t>(run));
    for (int i = 0; i < 200; ++i) runs.push_back(static_cast<std::uint8_t>(i * run));
  }
  seeds.push_back({"runs", runs});
  // Options byte 4 sets bit 2, which turns the splitter off, with one iteration; the 3000 bytes
  // are x >> 16 cut to a byte.
  Bytes noise = {4};
  for (std::uint32_t i = 0, x = 1; i < 3000; ++i) {
    x = x * 1103515245 + 12345;
    noise.push_back(static_cast<std::uint8_t>(x >> 16));
  }
  seeds.push_back({"noise", noise});
  return seeds;
}

// Returns false at the first seed whose stream fails, leaving the files already written;
// create_directories reports failure by throwing.
bool Write(const std::filesystem::path& folder, const std::vector<Seed>& seeds,
           const char* extension) {
  std::filesystem::create_directories(folder);
  for (const Seed& seed : seeds) {
    std::ofstream out(folder / (seed.name + extension), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(seed.bytes.data()),
              static_cast<std::streamsize>(seed.bytes.size()));
    if (!out) {
      std::fprintf(stderr, "make_seeds: cannot write %s\n", seed.name.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_seeds PNG_FOLDER DEFLATE_FOLDER\n");
    return 2;
  }
  // && short-circuits, so the deflate corpus is neither built nor written when the PNG corpus
  // fails.
  return Write(argv[1], Seeds(), ".png") && Write(argv[2], DeflateSeeds(), ".bin") ? 0 : 1;
}
