// Scan, inflate the image data and every frame's, Zopfli, verify, and lay out the new file's
// chunks.
#include "png/rewrite.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

#include "deflate/deflate.h"
#include "deflate/zlib_stream.h"
#include "png/frames.h"
#include "png/image_room.h"
#include "png/scan.h"
#include "report/messages.h"
#include "support/big_endian.h"
#include "support/saturating.h"
#include "support/side_by_side.h"

namespace {

constexpr std::size_t kLargestChunk = 0x7FFFFFFF;
constexpr std::uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

void Append(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

// What a refused growth makes of the rewrite.
RewriteOutcome Refusal(Growth growth) {
  return growth == Growth::Busy ? RewriteOutcome::Busy : RewriteOutcome::Malformed;
}

// Whether the chunk at `type` is one the user keeps. tRNS and an animation's chunks follow rules
// of their own, and only ancillary chunks are ever kept.
bool IsKept(std::span<const std::uint8_t> image, const KeepList& keep, std::size_t type) {
  if (keep.Empty() || (image[type] & 0x20) == 0 || !keep.Contains(image.data() + type)) {
    return false;
  }
  for (const char* own : {"tRNS", "acTL", "fcTL", "fdAT"}) {
    if (IsChunkType(image, type, own)) return false;
  }
  return true;
}

// The pieces of data the rewrite recompresses: the image data (piece 0), then each frame's that
// has fdATs, in file order.
struct Pieces {
  std::vector<std::vector<std::uint8_t>> raw;
  std::vector<std::vector<std::uint8_t>> stream;
  std::vector<std::size_t> ofFrame;  // the piece of each frame (0 for the one in the image data)
};

// Bookkeeping of each frame the rewrite holds: its place in the list, its pieces' buffers (their
// bytes charged as they grow), a size and a span for each.
constexpr std::uint64_t kFrameBookkeeping =
    sizeof(AnimationFrame) + sizeof(std::size_t) + 2 * sizeof(std::vector<std::uint8_t>) +
    sizeof(std::uint64_t) + sizeof(std::span<const std::uint8_t>);

// Charges the `joinedSize` bytes `join` gives, joins them, inflates them within `room` into `raw`
// (charged as it grows) and lets go of them: Rewritten when that gave a complete stream.
template <typename Join>
RewriteOutcome InflatePiece(std::uint64_t joinedSize, const Join& join, std::uint64_t room,
                            MemoryReservation& memory, std::vector<std::uint8_t>& raw) {
  if (const Growth joined = memory.Grow(joinedSize); joined != Growth::Granted) {
    return Refusal(joined);
  }
  std::vector<std::uint8_t> data = join();
  // The room is only an upper bound: the inflate charges its buffer as the data really grows.
  switch (InflateZlib(data, room, raw, &memory)) {
    case InflateStatus::Ok:
      break;
    case InflateStatus::Busy:
      return RewriteOutcome::Busy;
    case InflateStatus::Failed:
      return RewriteOutcome::Malformed;
  }
  std::vector<std::uint8_t>().swap(data);  // the joined data is no longer needed
  memory.Freed(joinedSize);
  return RewriteOutcome::Rewritten;
}

// Whether the chunk at `type` describes the picture in terms of its colour type or palette
// (bKGD, sBIT, hIST): it no longer fits once -O writes another colour type, and is dropped then.
bool FitsOnlyItsColourType(std::span<const std::uint8_t> image, std::size_t type) {
  for (const char* bound : {"bKGD", "sBIT", "hIST"}) {
    if (IsChunkType(image, type, bound)) return true;
  }
  return false;
}

// Whether the kept chunk at `type` is written: with new colour chunks, not one that only fits
// the old colour type.
bool IsWritten(std::span<const std::uint8_t> image, const KeepList& keep, std::size_t type,
               const ColourChunks* colour) {
  return IsKept(image, keep, type) && !(colour && FitsOnlyItsColourType(image, type));
}

// The whole chunks the user keeps that are written, summed.
std::uint64_t KeptSize(std::span<const std::uint8_t> image, const KeepList& keep,
                       const ColourChunks* colour) {
  std::uint64_t size = 0;
  WalkChunks(image, [&](std::size_t type, std::uint32_t length) {
    if (IsWritten(image, keep, type, colour)) size += std::uint64_t{length} + 12;  // in the image
  });
  return size;
}

// The size of the laid-out file for new streams of `streamSizes` bytes (one a piece): the
// signature, IHDR, PLTE and tRNS (or `colour`'s in their place), the kept chunks, the
// animation's, the new IDAT and fdATs, and IEND.
std::uint64_t SizeLaidOut(const PngScan& scan, std::uint64_t keptSize,
                          const std::vector<AnimationFrame>& frames,
                          std::span<const std::uint64_t> streamSizes, const ColourChunks* colour) {
  std::uint64_t size = 8 + 12 + 12 + keptSize;
  if (colour) {
    size += colour->ihdr.size() + colour->plte.size() + colour->trns.size();
  } else {
    size += std::uint64_t{scan.ihdrLength} + 12;
    if (scan.plte) size += std::uint64_t{scan.plteLength} + 12;
    if (scan.trns) size += std::uint64_t{scan.trnsLength} + 12;
  }
  if (scan.actl) size += std::uint64_t{scan.actlLength} + 12;
  for (const AnimationFrame& frame : frames) size += std::uint64_t{frame.fctlLength} + 12;
  // Each frame's fdAT: its sequence number besides the chunk's 12 bytes.
  size += (streamSizes.size() - 1) * 16;
  for (std::uint64_t stream : streamSizes) size = SaturatingSum(size, stream);
  return size;
}

// IHDR; the kept chunks that stood before PLTE; PLTE and tRNS when present, exactly as they stood
// in the input (their CRCs too), or `colour`'s in their place; the rest of the kept chunks and
// the animation's acTL and fcTL that stood before the image data, in file order; one IDAT holding
// the image's new stream (streams[0]); then the kept chunks and the frames after the image data
// in file order, each frame its fcTL and one fdAT holding its new stream (streams[ofFrame[i]]);
// IEND. fcTL and fdAT are numbered from 0 as they are written.
void LayOutChunks(std::span<const std::uint8_t> image, const PngScan& scan, const KeepList& keep,
                  const std::vector<AnimationFrame>& frames,
                  std::span<const std::span<const std::uint8_t>> streams,
                  std::span<const std::size_t> ofFrame, const ColourChunks* colour,
                  std::vector<std::uint8_t>& out) {
  std::uint32_t sequence = 0;
  std::size_t frame = 0;  // the next frame's fcTL comes next
  enum class Part { BeforePlte, BeforeImage, AfterImage };
  // The chunks that stood in `part` of the file, in file order: the kept ones, and with them,
  // beyond PLTE, the acTL and the frames.
  const auto chunks = [&](Part part) {
    WalkChunks(image, [&](std::size_t type, std::uint32_t length) {
      const bool beforeImage = type < scan.firstIdat;
      if (beforeImage != (part != Part::AfterImage)) return;
      if (IsKept(image, keep, type)) {
        if (!IsWritten(image, keep, type, colour)) return;
        const bool beforePlte = beforeImage && scan.plte && type < *scan.plte;
        if (beforePlte == (part == Part::BeforePlte)) Append(out, WholeChunk(image, type, length));
      } else if (part == Part::BeforePlte) {
        return;
      } else if (scan.actl && type == *scan.actl) {
        Append(out, WholeChunk(image, type, length));
      } else if (scan.actl && IsChunkType(image, type, "fcTL")) {
        const AnimationFrame& written = frames[frame];
        AppendFctl(image, written, sequence++, out);
        if (!written.inImageData) {
          AppendFdat(sequence++, streams[ofFrame[frame]], out);
        }
        ++frame;
      }
    });
  };
  const std::span<const std::uint8_t> stream = streams[0];
  Append(out, kPngSignature);
  if (colour) {
    // A palette the reduction made goes after every kept chunk that stood before the image data
    // (the colour chunks must precede PLTE); one that stood in the file keeps its place.
    Append(out, colour->ihdr);
    if (scan.plte) chunks(Part::BeforePlte);
    if (!scan.plte && !colour->plte.empty()) chunks(Part::BeforeImage);
    Append(out, colour->plte);
    Append(out, colour->trns);
    if (scan.plte || colour->plte.empty()) chunks(Part::BeforeImage);
  } else {
    Append(out, WholeChunk(image, *scan.ihdr, scan.ihdrLength));
    if (scan.plte) {
      chunks(Part::BeforePlte);
      Append(out, WholeChunk(image, *scan.plte, scan.plteLength));
    }
    if (scan.trns) Append(out, WholeChunk(image, *scan.trns, scan.trnsLength));
    chunks(Part::BeforeImage);
  }
  AppendBigEndian32(out, static_cast<std::uint32_t>(stream.size()));
  Append(out, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("IDAT"), 4));
  Append(out, stream);
  AppendBigEndian32(out, IdatCrc(stream.data(), stream.size()));
  chunks(Part::AfterImage);
  Append(out, kIend);
}

}  // namespace

std::uint64_t LaidOutSize(const PngScan& scan, std::uint64_t streamSize, const ColourChunks* colour,
                          const KeepList& keep, std::span<const std::uint8_t> image) {
  const std::uint64_t sizes[] = {streamSize};
  return SizeLaidOut(scan, image.empty() ? 0 : KeptSize(image, keep, colour), {}, sizes, colour);
}

void LayOutFile(std::span<const std::uint8_t> image, const PngScan& scan,
                std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out,
                const ColourChunks* colour, const KeepList& keep) {
  const std::span<const std::uint8_t> streams[] = {stream};
  out.clear();
  const std::uint64_t sizes[] = {stream.size()};
  // The chunks lie within the image and the stream in memory: the sum fits.
  out.reserve(static_cast<std::size_t>(
      SizeLaidOut(scan, KeptSize(image, keep, colour), {}, sizes, colour)));
  LayOutChunks(image, scan, keep, {}, streams, {}, colour, out);
}

std::optional<RewriteOutcome> InflateImageData(std::span<const std::uint8_t> image,
                                               const PngScan& scan, MemoryReservation& memory,
                                               std::vector<std::uint8_t>& raw) {
  const RewriteOutcome inflated = InflatePiece(
      scan.idatSize, [&] { return JoinIdat(image, scan); },
      RawBufferCapacity(ReadImageHeader(image, scan)), memory, raw);
  if (inflated != RewriteOutcome::Rewritten) return inflated;
  return std::nullopt;
}

std::optional<RewriteOutcome> DeflateImageData(std::span<const std::uint8_t> raw,
                                               const ZopfliOptions& options, bool sideBySide,
                                               std::vector<std::uint8_t>& stream) {
  {
    std::optional<OneAfterAnother> oneAfterAnother;
    if (!sideBySide) oneAfterAnother.emplace();
    if (!BuildZlibStream(raw, options, stream)) return RewriteOutcome::Malformed;
  }
  // The new stream must give back exactly the bytes it was made from before any file changes.
  std::vector<std::uint8_t> check;
  check.reserve(raw.size());  // at once, as charged: more than that fails the check anyway
  if (InflateZlib(stream, raw.size(), check) != InflateStatus::Ok ||
      !std::equal(check.begin(), check.end(), raw.begin(), raw.end())) {
    return RewriteOutcome::VerifyFailed;
  }
  // PNG allows no chunk longer than 2^31 - 1 bytes; the one IDAT can't be split without changing
  // what the rewrite promises.
  if (stream.size() > kLargestChunk) return RewriteOutcome::TooLargeForOneChunk;
  return std::nullopt;
}

std::uint64_t MemoryToRecompress(std::span<const std::uint64_t> rawSizes, std::uint64_t newFileSize,
                                 bool sideBySide) {
  std::uint64_t streams = 0, largest = 0;
  for (std::uint64_t size : rawSizes) {
    streams = SaturatingSum(streams, ZlibStreamBound(size));
    largest = std::max(largest, size);
  }
  const std::uint64_t check = SaturatingSum(largest, kInflaterMemory);
  const std::uint64_t beside =
      std::max({DeflateMemoryOfMany(rawSizes, sideBySide), check, newFileSize});
  return SaturatingSum(streams, beside);
}

std::optional<RewriteOutcome> ScanForRewrite(std::span<const std::uint8_t> image, PngScan& scan) {
  switch (ScanPng(image, scan)) {
    case ScanOutcome::NotPng:
      return RewriteOutcome::NotPng;
    case ScanOutcome::NotValidPng:
      return RewriteOutcome::NotValidPng;
    case ScanOutcome::Scanned:
      break;
  }
  return std::nullopt;
}

RewriteOutcome RewritePng(const Log& log, std::span<const std::uint8_t> image,
                          const ZopfliOptions& options, MemoryReservation& memory,
                          std::vector<std::uint8_t>& newFile, const KeepList& keep) {
  newFile.clear();
  PngScan scan;
  if (const auto refused = ScanForRewrite(image, scan)) return *refused;
  const std::uint64_t frameCount = scan.actl ? scan.fctlCount : 0;
  if (const Growth listed = memory.Grow(SaturatingProduct(frameCount, kFrameBookkeeping));
      listed != Growth::Granted) {
    return Refusal(listed);
  }
  std::vector<AnimationFrame> frames;
  if (!FindFrames(image, scan, frames)) return RewriteOutcome::Malformed;
  Pieces pieces;
  const std::size_t pieceCount =
      1 + static_cast<std::size_t>(std::count_if(frames.begin(), frames.end(),
                                                 [](auto& frame) { return !frame.inImageData; }));
  pieces.raw.resize(pieceCount);
  pieces.stream.resize(pieceCount);
  pieces.ofFrame.reserve(frames.size());

  // The image data, then each frame's in file order: every one must inflate within its room.
  RewriteOutcome inflated = InflatePiece(
      scan.idatSize, [&] { return JoinIdat(image, scan); },
      RawBufferCapacity(ReadImageHeader(image, scan)), memory, pieces.raw[0]);
  std::size_t piece = 0;
  for (const AnimationFrame& frame : frames) {
    if (inflated != RewriteOutcome::Rewritten) break;
    if (frame.inImageData) {
      pieces.ofFrame.push_back(0);
      continue;
    }
    pieces.ofFrame.push_back(++piece);
    inflated = InflatePiece(
        frame.dataSize, [&] { return JoinFrameData(image, frame); },
        RawBufferCapacity(FrameHeader(image, scan, frame)), memory, pieces.raw[piece]);
  }
  if (inflated != RewriteOutcome::Rewritten) return inflated;

  // The rest, from the data's real sizes: the deflates side by side where the budget could ever
  // hold them, else one after another. Nothing is charged after the line below.
  std::vector<std::uint64_t> sizes(pieceCount), bounds(pieceCount);
  std::vector<std::span<const std::uint8_t>> raws(pieceCount);
  for (std::size_t i = 0; i < pieceCount; ++i) {
    raws[i] = pieces.raw[i];
    sizes[i] = pieces.raw[i].size();
    bounds[i] = ZlibStreamBound(sizes[i]);
  }
  const std::uint64_t keptSize = KeptSize(image, keep, nullptr);
  const std::uint64_t newFileSize = SizeLaidOut(scan, keptSize, frames, bounds, nullptr);
  bool sideBySide = true;
  Growth rest = memory.Grow(MemoryToRecompress(sizes, newFileSize, true));
  if (rest == Growth::TooLarge) {
    sideBySide = false;
    rest = memory.Grow(MemoryToRecompress(sizes, newFileSize, false));
  }
  if (rest != Growth::Granted) return Refusal(rest);
  LogLine(log, messages::kAboutToRecompress);

  {
    std::optional<OneAfterAnother> oneAfterAnother;
    if (!sideBySide) oneAfterAnother.emplace();
    if (!BuildZlibStreams(raws, options, pieces.stream)) return RewriteOutcome::Malformed;
  }
  // Each new stream must give back exactly the bytes it was made from before any file changes.
  std::vector<std::uint8_t> check;
  check.reserve(static_cast<std::size_t>(*std::max_element(sizes.begin(), sizes.end())));
  for (std::size_t i = 0; i < pieceCount; ++i) {
    if (InflateZlib(pieces.stream[i], sizes[i], check) != InflateStatus::Ok ||
        check != pieces.raw[i]) {
      return RewriteOutcome::VerifyFailed;
    }
    std::vector<std::uint8_t>().swap(pieces.raw[i]);
    // PNG allows no chunk longer than 2^31 - 1 bytes; the one IDAT, or a frame's one fdAT with
    // its sequence number, can't be split without changing what the rewrite promises.
    if (pieces.stream[i].size() > kLargestChunk - (i == 0 ? 0 : 4)) {
      return RewriteOutcome::TooLargeForOneChunk;
    }
  }
  std::vector<std::uint8_t>().swap(check);
  for (std::size_t i = 0; i < pieceCount; ++i) bounds[i] = pieces.stream[i].size();
  // The chunks lie within the image and the streams in memory: the sum fits.
  newFile.reserve(static_cast<std::size_t>(SizeLaidOut(scan, keptSize, frames, bounds, nullptr)));
  const std::vector<std::span<const std::uint8_t>> streams(pieces.stream.begin(),
                                                           pieces.stream.end());
  LayOutChunks(image, scan, keep, frames, streams, pieces.ofFrame, nullptr, newFile);
  return RewriteOutcome::Rewritten;
}

std::uint32_t IdatCrc(const std::uint8_t* data, std::size_t length) {
  static constexpr Bytef kType[4] = {'I', 'D', 'A', 'T'};
  uLong crc = crc32_z(0, kType, 4);
  if (length == 0) return static_cast<std::uint32_t>(crc);  // a null buffer would reset the CRC
  return static_cast<std::uint32_t>(crc32_z(crc, data, length));
}

const char* OutcomeLine(RewriteOutcome outcome) {
  switch (outcome) {
    case RewriteOutcome::NotPng:
      return messages::kNotPng;
    case RewriteOutcome::NotValidPng:
      return messages::kNotValidPng;
    case RewriteOutcome::Malformed:
    case RewriteOutcome::Busy:  // never shown: the file is tried again
      return messages::kMalformedPng;
    case RewriteOutcome::VerifyFailed:
    case RewriteOutcome::TooLargeForOneChunk:
      return messages::kSaveFailed;
    case RewriteOutcome::Rewritten:
      break;
  }
  return "";
}
