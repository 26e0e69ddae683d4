// libFuzzer target over the in-memory path of one file: chunk scan, inflate within the raw-buffer
// capacity, an animation's frames, Zopfli, the re-inflate check and the bytes that would be
// written. Besides the sanitizers' checks, it aborts when a result breaks what the rewrite
// promises: a rewritten file holds exactly IHDR, PLTE and tRNS as they stood, an animation's acTL
// and fcTL as they stood but for their numbers, one IDAT whose stream inflates to the input's
// image data, one fdAT for each later frame whose stream inflates to that frame's data, and IEND;
// a frame that fails its checks fails the file; every other outcome writes nothing.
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

// An animation as found here without the code under test: the last acTL before the first IDAT,
// and its frames (each fcTL with the fdAT payloads that follow it, numbers removed), judged by the
// rules a rewrite must hold them to. Without such an acTL there is none.
struct Frame {
  testpng::Bytes fctl;   // its data as it stood
  bool inImage = false;  // the fcTL before the image data, whose data is the IDAT
  bool hasFdat = false;
  testpng::Bytes data;            // its fdAT payloads joined
  std::vector<std::uint8_t> raw;  // `data` inflated
};
struct Animation {
  testpng::Bytes actl;     // the whole chunk; empty when there is no animation
  bool actlFirst = false;  // the acTL stood before the image's own fcTL
  std::vector<Frame> frames;
  bool sound = true;  // every frame is one a decoder could show
};

Animation FindAnimation(std::span<const std::uint8_t> image) {
  struct Seen {
    std::string type;
    std::size_t at;
    std::size_t length;
    bool beforeImage;
  };
  std::vector<Seen> seen;
  Animation animation;
  std::size_t actlAt = 0;
  bool imageSeen = false;
  for (std::size_t at = 8; at + 12 <= image.size();) {
    const std::size_t length = *ReadBigEndian32(image, at);
    if (image.size() - at - 12 < length) break;
    const std::string type(image.begin() + at + 4, image.begin() + at + 8);
    if (type == "IEND") break;
    if (type == "IDAT") imageSeen = true;
    if (type == "acTL" && !imageSeen) {
      animation.actl.assign(image.begin() + at, image.begin() + at + 12 + length);
      actlAt = at;
    }
    if (type == "fcTL" || type == "fdAT") seen.push_back({type, at, length, !imageSeen});
    at += 12 + length;
  }
  if (animation.actl.empty()) return animation;
  std::vector<Frame>& frames = animation.frames;
  for (const Seen& chunk : seen) {
    const std::uint8_t* data = image.data() + chunk.at + 8;
    if (chunk.type == "fcTL") {
      const bool previousEmpty =
          !frames.empty() && !frames.back().inImage && !frames.back().hasFdat;
      if (chunk.length < 26 || previousEmpty || (chunk.beforeImage && !frames.empty())) {
        animation.sound = false;
        return animation;
      }
      frames.push_back(
          {.fctl = testpng::Bytes(data, data + chunk.length), .inImage = chunk.beforeImage});
      if (chunk.beforeImage) animation.actlFirst = actlAt < chunk.at;
    } else {
      if (chunk.beforeImage || frames.empty() || frames.back().inImage || chunk.length < 4) {
        animation.sound = false;
        return animation;
      }
      frames.back().hasFdat = true;
      frames.back().data.insert(frames.back().data.end(), data + 4, data + chunk.length);
    }
  }
  if (!frames.empty() && !frames.back().inImage && !frames.back().hasFdat) animation.sound = false;
  return animation;
}

// An fcTL's data with `sequence` in place of its number.
testpng::Bytes Renumbered(testpng::Bytes data, std::uint32_t sequence) {
  for (int i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(sequence >> (24 - 8 * i));
  return data;
}

// The new file, checked with zlib and the test helpers rather than with the code under test.
void CheckRewrittenFile(std::span<const std::uint8_t> image, const PngScan& scan,
                        const std::vector<std::uint8_t>& raw, const Animation& animation,
                        const std::vector<std::uint8_t>& newFile) {
  const testpng::Bytes ihdr = ChunkAt(image, scan.ihdr, scan.ihdrLength);
  const testpng::Bytes plte = ChunkAt(image, scan.plte, scan.plteLength);
  const testpng::Bytes trns = ChunkAt(image, scan.trns, scan.trnsLength);
  testpng::Bytes expectedStart(std::begin(kPngSignature), std::end(kPngSignature));
  for (const testpng::Bytes* kept : {&ihdr, &plte, &trns}) {
    expectedStart.insert(expectedStart.end(), kept->begin(), kept->end());
  }
  std::uint32_t sequence = 0;
  testpng::Bytes imageFctl;
  if (!animation.frames.empty() && animation.frames[0].inImage) {
    imageFctl = testpng::Chunk("fcTL", Renumbered(animation.frames[0].fctl, sequence++));
  }
  const testpng::Bytes& first =
      animation.actlFirst || imageFctl.empty() ? animation.actl : imageFctl;
  const testpng::Bytes& second = &first == &animation.actl ? imageFctl : animation.actl;
  for (const testpng::Bytes* kept : {&first, &second}) {
    expectedStart.insert(expectedStart.end(), kept->begin(), kept->end());
  }
  Require(newFile.size() >= expectedStart.size() + 12 + 6 + 12, "too short");
  Require(std::equal(expectedStart.begin(), expectedStart.end(), newFile.begin()),
          "signature, IHDR, PLTE, tRNS, the animation's start not as they stood");

  const std::size_t idat = expectedStart.size();
  const std::uint32_t streamLength = *ReadBigEndian32(newFile, idat);
  Require(std::equal(newFile.begin() + idat + 4, newFile.begin() + idat + 8, "IDAT"), "no IDAT");
  Require(newFile.size() >= idat + 12 + std::size_t{streamLength} + 12, "wrong length");
  const std::uint8_t* stream = newFile.data() + idat + 8;
  const std::uint32_t crc =
      static_cast<std::uint32_t>(crc32(0, newFile.data() + idat + 4, 4 + streamLength));
  Require(*ReadBigEndian32(newFile, idat + 8 + streamLength) == crc, "IDAT CRC wrong");
  Require(stream[0] == 0x78 && stream[1] == 0x01, "zlib header is not 78 01");
  testpng::Bytes inflated;
  Require(testpng::Inflate(testpng::Bytes(stream, stream + streamLength), inflated),
          "new stream does not inflate");
  Require(inflated == raw, "new stream inflates to other data");

  // Each later frame: its fcTL renumbered, then one fdAT whose stream inflates to its data.
  const testpng::Bytes rest(newFile.begin() + idat + 12 + streamLength, newFile.end());
  testpng::Bytes expectedRest;
  std::size_t at = 0;
  for (const Frame& frame : animation.frames) {
    if (frame.inImage) continue;
    const testpng::Bytes fctl = testpng::Chunk("fcTL", Renumbered(frame.fctl, sequence++));
    Require(rest.size() - at >= fctl.size() + 12 + 4 + 6 &&
                std::equal(fctl.begin(), fctl.end(), rest.begin() + at),
            "a frame's fcTL not as it stood, renumbered");
    at += fctl.size();
    const std::uint32_t length = *ReadBigEndian32(rest, at);
    Require(rest.size() - at >= std::size_t{length} + 12 + 12 && length >= 4, "fdAT too long");
    const testpng::Bytes fdat(rest.begin() + at, rest.begin() + at + 12 + length);
    const testpng::Bytes data(fdat.begin() + 12, fdat.end() - 4);
    Require(fdat == testpng::Chunk("fdAT", testpng::FdatData(sequence++, data)),
            "a frame's fdAT not numbered in turn, or its CRC wrong");
    Require(data.size() >= 6 && data[0] == 0x78 && data[1] == 0x01,
            "a frame's zlib header is not 78 01");
    Require(testpng::Inflate(data, inflated) && inflated == frame.raw,
            "a frame's new stream inflates to other data");
    at += fdat.size();
  }
  static constexpr std::uint8_t kIend[12] = {0,   0,   0,    0,    'I',  'E',
                                             'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  Require(
      rest.size() - at == 12 && std::equal(std::begin(kIend), std::end(kIend), rest.begin() + at),
      "IEND wrong, or more than the frames before it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ZopfliOptions options = CheapOptions();
  const std::span<const std::uint8_t> image(data, size);

  PngScan scan;
  const ScanOutcome scanned = ScanPng(image, scan);
  std::vector<std::uint8_t> raw;
  InflateStatus inflated = InflateStatus::Failed;
  Animation animation = FindAnimation(image);
  bool framesInflate = animation.sound;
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
    std::size_t total = raw.size();
    for (Frame& frame : animation.frames) {
      if (frame.inImage || !framesInflate) continue;
      ImageHeader header = ReadImageHeader(image, scan);
      header.width = *ReadBigEndian32(frame.fctl, 4);
      header.height = *ReadBigEndian32(frame.fctl, 8);
      const std::uint64_t room = RawBufferCapacity(header);
      const InflateStatus status = InflateZlib(frame.data, room, frame.raw);
      if (room <= kLargestCheckedCapacity)
        CheckAgainstUncompress(frame.data, room, status, frame.raw);
      framesInflate = status == InflateStatus::Ok;
      total += frame.raw.size();
    }
    if (inflated == InflateStatus::Ok && total > kLargestRawForZopfli) return 0;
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
      if (inflated == InflateStatus::Failed || !framesInflate) {
        Require(outcome == RewriteOutcome::Malformed,
                "a failed inflate or a frame no decoder could show, yet another outcome");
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
  CheckRewrittenFile(image, scan, raw, animation, newFile);
  return 0;
}
