// libFuzzer target over the console's -O in memory: our decoder, the reductions, the filter
// strategies, the ranking, Zopfli (cheap settings), the libpng proof and the layout. Besides the
// sanitizers' checks, it aborts when our decoder and libpng read a picture differently (the proof
// would then refuse files it should take), when a result shows libpng other pixels than the
// original, or when a result keeping the image data does not inflate to the original's.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "deflate/zlib_stream.h"
#include "optimize/optimize.h"
#include "optimize/pixel_proof.h"
#include "optimize/pixels.h"
#include "png/image_room.h"
#include "png/scan.h"
#include "report/messages.h"
#include "support/memory_budget.h"
#include "tests/png_builder.h"

namespace {

// Pictures larger than this are left alone: Zopfli and the candidates on them would slow every
// run without reaching new code.
constexpr std::uint64_t kMostPixels = 1 << 14;

ZopfliOptions CheapOptions() {
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  options.numiterations = 1;
  options.blocksplittingmax = 3;
  return options;
}

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "-O broke a promise: %s\n", what);
  std::abort();
}

// Our reading of the file, when it takes it, against libpng's.
void CompareDecoders(std::span<const std::uint8_t> image, const PngScan& scan,
                     const std::vector<std::uint8_t>& raw, const DecodedPicture& reference) {
  ColourInfo colours;
  if (scan.plte) {
    colours.palette = image.subspan(*scan.plte + 4, scan.plteLength);
    colours.hasPalette = true;
  }
  if (scan.trns) {
    colours.transparency = image.subspan(*scan.trns + 4, scan.trnsLength);
    colours.hasTransparency = true;
  }
  Pixels pixels;
  if (!DecodePixels(ReadImageHeader(image, scan), image.subspan(*scan.ihdr + 4, scan.ihdrLength),
                    colours, raw, pixels)) {
    return;
  }
  Require(pixels.width == reference.width && pixels.height == reference.height, "sizes differ");
  for (std::size_t i = 0; i < pixels.rgba.size(); ++i) {
    const Rgba p = pixels.rgba[i];
    const unsigned widen = pixels.sixteen ? 1 : 257;
    const unsigned ours[4] = {Red(p) * widen, Green(p) * widen, Blue(p) * widen, Alpha(p) * widen};
    for (unsigned c = 0; c < 4; ++c) {
      Require(ours[c] == reference.rgba[i * 4 + c], "our decoder and libpng read a pixel apart");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ZopfliOptions options = CheapOptions();
  const std::span<const std::uint8_t> image(data, size);
  PngScan scan;
  if (ScanPng(image, scan) != ScanOutcome::Scanned) return 0;
  const ImageHeader header = ReadImageHeader(image, scan);
  if (std::uint64_t{header.width} * header.height > kMostPixels) return 0;
  std::vector<std::uint8_t> raw;
  const std::vector<std::uint8_t> idat = JoinIdat(image, scan);
  const bool inflated = InflateZlib(idat, RawBufferCapacity(header), raw) == InflateStatus::Ok;

  DecodedPicture before;
  const bool libpngReads = DecodeWithLibpng(image, false, before);
  if (inflated && libpngReads && !scan.actl) CompareDecoders(image, scan, raw, before);

  std::vector<std::string> lines;
  std::vector<std::uint8_t> newFile;
  MemoryReservation memory;
  if (!memory.Reserve(size)) return 0;
  const RewriteOutcome outcome = OptimizePng(
      [&](std::string_view line) { lines.emplace_back(line); }, image, options, memory, newFile);
  Require(outcome != RewriteOutcome::Busy, "told to wait while no other file holds memory");
  Require(outcome != RewriteOutcome::VerifyFailed, "a result libpng reads otherwise");
  if (outcome != RewriteOutcome::Rewritten) {
    Require(newFile.empty(), "bytes to write after a failure");
    return 0;
  }
  Require(inflated, "rewritten without image data that inflates");
  Require(lines == std::vector<std::string>{messages::kAboutToRecompress}, "wrong log lines");
  testpng::Bytes written;
  Require(testpng::Inflate(testpng::JoinedIdat(newFile), written), "the new stream is broken");
  const bool sameData = written == raw;
  const bool sameHeader =
      std::equal(newFile.begin() + 8, newFile.begin() + 33, image.begin() + *scan.ihdr - 4);
  // The image data as it stands, its chunks copied as they stood, CRCs and all.
  if (sameData && sameHeader) return 0;
  Require(testpng::AllCrcsValid(newFile), "a chunk CRC is wrong");
  Require(newFile.size() < size, "a changed picture that is not smaller");
  DecodedPicture after;
  Require(libpngReads, "image data changed in a file libpng does not read");
  Require(DecodeWithLibpng(newFile, true, after), "libpng does not read the result");
  Require(after == before, "libpng reads other pixels in the result");
  return 0;
}
