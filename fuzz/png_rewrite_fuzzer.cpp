// libFuzzer target over the in-memory path of one file: chunk scan, inflate within the raw-buffer
// capacity, Zopfli, the re-inflate check and the bytes that would be written. Besides the
// sanitizers' checks, it aborts when a result breaks what the rewrite promises: a rewritten file
// holds exactly IHDR, PLTE and tRNS as they stood, one IDAT whose stream inflates to the input's
// image data, and IEND; every other outcome writes nothing.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "deflate/zlib_stream.h"
#include "png/image_room.h"
#include "png/rewrite.h"
#include "png/scan.h"
#include "report/messages.h"
#include "support/big_endian.h"
#include "support/memory_budget.h"
#include "tests/png_builder.h"

namespace {

// Above this much image data the input is only scanned and inflated: Zopfli on megabytes would
// slow every run without reaching new code.
constexpr std::size_t kLargestRawForZopfli = 64 * 1024;

// Up to this capacity the inflate is compared with zlib's one-shot uncompress.
constexpr std::uint64_t kLargestCheckedCapacity = 1 << 20;

// Cheap settings for the fuzz target only: one iteration, few blocks. The product keeps its own.
ZopfliOptions CheapOptions() {
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  options.numiterations = 1;
  options.blocksplittingmax = 3;
  return options;
}

void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "rewrite broke a promise: %s\n", what);
  std::abort();
}

testpng::Bytes ChunkAt(std::span<const std::uint8_t> image, std::optional<std::size_t> position,
                       std::uint32_t length) {
  if (!position) return {};
  std::span<const std::uint8_t> chunk = WholeChunk(image, *position, length);
  return testpng::Bytes(chunk.begin(), chunk.end());
}

// The one-shot contract the capacity rule follows: success exactly when zlib's uncompress, given
// a buffer of `capacity` bytes, decodes a complete stream with a matching Adler-32 into it.
void CheckAgainstUncompress(const std::vector<std::uint8_t>& stream, std::uint64_t capacity,
                            InflateStatus inflated, const std::vector<std::uint8_t>& raw) {
  std::vector<std::uint8_t> reference(static_cast<std::size_t>(capacity));
  uLongf produced = capacity;
  uLong consumed = static_cast<uLong>(stream.size());
  // One complete stream with nothing after it: uncompress itself ignores what follows the
  // trailer, the rewrite must not drop it.
  const bool ok = uncompress2(reference.data(), &produced, stream.data(), &consumed) == Z_OK &&
                  consumed == stream.size();
  Require(ok == (inflated == InflateStatus::Ok), "inflate and uncompress disagree on success");
  if (ok) {
    reference.resize(produced);
    Require(reference == raw, "inflate and uncompress disagree on the bytes");
  }
}

// The animation the rewrite must keep, found here without the scan: the last acTL before the
// first IDAT and every fcTL and fdAT, as they stood, split at the first IDAT; nothing without
// such an acTL.
void ExpectedAnimation(std::span<const std::uint8_t> image, testpng::Bytes& before,
                       testpng::Bytes& after) {
  struct Kept {
    testpng::Bytes chunk;
    bool beforeImage;
    bool actl;
  };
  std::vector<Kept> kept;
  bool imageSeen = false;
  for (std::size_t at = 8; at + 12 <= image.size();) {
    const std::size_t length = *ReadBigEndian32(image, at);
    if (image.size() - at - 12 < length) break;
    const std::string type(image.begin() + at + 4, image.begin() + at + 8);
    if (type == "IEND") break;
    const testpng::Bytes chunk(image.begin() + at, image.begin() + at + 12 + length);
    if (type == "IDAT") imageSeen = true;
    if ((type == "acTL" && !imageSeen) || type == "fcTL" || type == "fdAT") {
      kept.push_back({chunk, !imageSeen, type == "acTL"});
    }
    at += 12 + length;
  }
  const auto last = std::find_if(kept.rbegin(), kept.rend(), [](const Kept& k) { return k.actl; });
  if (last == kept.rend()) return;
  const Kept* lastActl = &*last;
  for (const Kept& k : kept) {
    if (k.actl && &k != lastActl) continue;
    testpng::Bytes& into = k.beforeImage ? before : after;
    into.insert(into.end(), k.chunk.begin(), k.chunk.end());
  }
}

// The new file, checked with zlib and the test helpers rather than with the code under test.
void CheckRewrittenFile(std::span<const std::uint8_t> image, const PngScan& scan,
                        const std::vector<std::uint8_t>& raw,
                        const std::vector<std::uint8_t>& newFile) {
  const testpng::Bytes ihdr = ChunkAt(image, scan.ihdr, scan.ihdrLength);
  const testpng::Bytes plte = ChunkAt(image, scan.plte, scan.plteLength);
  const testpng::Bytes trns = ChunkAt(image, scan.trns, scan.trnsLength);
  testpng::Bytes expectedStart(std::begin(kPngSignature), std::end(kPngSignature));
  testpng::Bytes animationBefore, animationAfter;
  ExpectedAnimation(image, animationBefore, animationAfter);
  const testpng::Bytes& before = animationBefore;
  for (const testpng::Bytes* kept : {&ihdr, &plte, &trns, &before}) {
    expectedStart.insert(expectedStart.end(), kept->begin(), kept->end());
  }
  Require(newFile.size() >= expectedStart.size() + 12 + 6 + animationAfter.size() + 12,
          "too short");
  Require(std::equal(expectedStart.begin(), expectedStart.end(), newFile.begin()),
          "signature, IHDR, PLTE, tRNS, the animation's start not copied as they stood");

  const std::size_t idat = expectedStart.size();
  const std::uint32_t streamLength = *ReadBigEndian32(newFile, idat);
  Require(std::equal(newFile.begin() + idat + 4, newFile.begin() + idat + 8, "IDAT"), "no IDAT");
  Require(newFile.size() == idat + 12 + std::size_t{streamLength} + animationAfter.size() + 12,
          "wrong length");
  Require(std::equal(animationAfter.begin(), animationAfter.end(),
                     newFile.begin() + idat + 12 + streamLength),
          "the animation's rest not copied as it stood");
  const std::uint8_t* stream = newFile.data() + idat + 8;
  const std::uint32_t crc =
      static_cast<std::uint32_t>(crc32(0, newFile.data() + idat + 4, 4 + streamLength));
  Require(*ReadBigEndian32(newFile, idat + 8 + streamLength) == crc, "IDAT CRC wrong");
  static constexpr std::uint8_t kIend[12] = {0,   0,   0,    0,    'I',  'E',
                                             'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  Require(std::equal(std::begin(kIend), std::end(kIend), newFile.end() - 12), "IEND wrong");

  Require(stream[0] == 0x78 && stream[1] == 0x01, "zlib header is not 78 01");
  testpng::Bytes inflated;
  Require(testpng::Inflate(testpng::Bytes(stream, stream + streamLength), inflated),
          "new stream does not inflate");
  Require(inflated == raw, "new stream inflates to other data");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ZopfliOptions options = CheapOptions();
  const std::span<const std::uint8_t> image(data, size);

  PngScan scan;
  const ScanOutcome scanned = ScanPng(image, scan);
  std::vector<std::uint8_t> raw;
  InflateStatus inflated = InflateStatus::Failed;
  if (scanned == ScanOutcome::Scanned) {
    Require(scan.ihdr && *scan.ihdr + 4 + scan.ihdrLength + 4 <= size, "IHDR outside the file");
    const std::uint64_t capacity = RawBufferCapacity(ReadImageHeader(image, scan));
    const std::vector<std::uint8_t> idat = JoinIdat(image, scan);
    Require(idat.size() == scan.idatSize, "joined IDAT data of another size than scanned");
    inflated = InflateZlib(idat, capacity, raw);
    Require(raw.size() <= capacity || inflated != InflateStatus::Ok, "inflated past the capacity");
    if (capacity <= kLargestCheckedCapacity) {
      CheckAgainstUncompress(idat, capacity, inflated, raw);
    }
    if (inflated == InflateStatus::Ok && raw.size() > kLargestRawForZopfli) return 0;
  }

  std::vector<std::string> lines;
  std::vector<std::uint8_t> newFile;
  MemoryReservation memory;
  // The reader's charge, as RecompressFile makes it.
  if (!memory.Reserve(size)) {
    Require(size > MemoryBudget(), "a file within the budget refused");
    return 0;
  }
  const RewriteOutcome outcome = RewritePng(
      [&](std::string_view line) { lines.emplace_back(line); }, image, options, memory, newFile);
  Require(outcome != RewriteOutcome::Busy, "told to wait while no other file holds memory");

  switch (scanned) {
    case ScanOutcome::NotPng:
      Require(outcome == RewriteOutcome::NotPng, "not a PNG, yet another outcome");
      break;
    case ScanOutcome::NotValidPng:
      Require(outcome == RewriteOutcome::NotValidPng, "not a valid PNG, yet another outcome");
      break;
    case ScanOutcome::Scanned:
      if (inflated == InflateStatus::Failed) {
        Require(outcome == RewriteOutcome::Malformed, "a failed inflate, yet another outcome");
      } else if (outcome == RewriteOutcome::Malformed) {
        Require(memory.Reached() > MemoryBudget(), "inflated fine, refused within the budget");
        Require(lines.empty(), "refused for memory after the line that follows every charge");
      } else {
        // Zopfli and zlib agree on deflate: a verify failure here would be a real fault.
        Require(outcome == RewriteOutcome::Rewritten, "inflated fine, yet not rewritten");
      }
      break;
  }
  if (outcome != RewriteOutcome::Rewritten) {
    Require(newFile.empty(), "bytes to write after a failure");
    Require(lines.size() <= 1, "more than one line");
    return 0;
  }
  Require(lines == std::vector<std::string>{messages::kAboutToRecompress}, "wrong log lines");
  CheckRewrittenFile(image, scan, raw, newFile);
  return 0;
}
