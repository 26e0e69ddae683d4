// Scan, inflate, Zopfli, verify, and lay out the new file's chunks.
#include "png/rewrite.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

#include "deflate/deflate.h"
#include "deflate/zlib_stream.h"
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

}  // namespace

std::uint64_t LaidOutSize(const PngScan& scan, std::uint64_t streamSize,
                          const ColourChunks* colour) {
  std::uint64_t size = 8 + 12 + 12 + scan.animationSize;
  if (colour) {
    size += colour->ihdr.size() + colour->plte.size() + colour->trns.size();
  } else {
    size += std::uint64_t{scan.ihdrLength} + 12;
    if (scan.plte) size += std::uint64_t{scan.plteLength} + 12;
    if (scan.trns) size += std::uint64_t{scan.trnsLength} + 12;
  }
  return SaturatingSum(size, streamSize);
}

void LayOutFile(std::span<const std::uint8_t> image, const PngScan& scan,
                std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out,
                const ColourChunks* colour) {
  // The animation's chunks before the image data (`before`) or after it.
  const auto animation = [&](bool before) {
    if (!scan.actl) return;
    WalkChunks(image, [&](std::size_t type, std::uint32_t length) {
      if ((type < scan.firstIdat) == before && IsAnimationChunk(image, scan, type)) {
        Append(out, WholeChunk(image, type, length));
      }
    });
  };
  out.clear();
  // The chunks lie within the image and the stream in memory: the sum fits.
  out.reserve(static_cast<std::size_t>(LaidOutSize(scan, stream.size(), colour)));
  Append(out, kPngSignature);
  if (colour) {
    Append(out, colour->ihdr);
    Append(out, colour->plte);
    Append(out, colour->trns);
  } else {
    Append(out, WholeChunk(image, *scan.ihdr, scan.ihdrLength));
    if (scan.plte) Append(out, WholeChunk(image, *scan.plte, scan.plteLength));
    if (scan.trns) Append(out, WholeChunk(image, *scan.trns, scan.trnsLength));
  }
  animation(true);
  AppendBigEndian32(out, static_cast<std::uint32_t>(stream.size()));
  Append(out, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("IDAT"), 4));
  Append(out, stream);
  AppendBigEndian32(out, IdatCrc(stream.data(), stream.size()));
  animation(false);
  Append(out, kIend);
}

std::uint64_t MemoryToRecompress(std::uint64_t rawSize, std::uint64_t newFileSize,
                                 bool sideBySide) {
  const std::uint64_t check = SaturatingSum(rawSize, kInflaterMemory);
  const std::uint64_t beside = std::max({DeflateMemory(rawSize, sideBySide), check, newFileSize});
  return SaturatingSum(ZlibStreamBound(rawSize), beside);
}

std::optional<RewriteOutcome> InflateImageData(std::span<const std::uint8_t> image,
                                               const PngScan& scan, MemoryReservation& memory,
                                               std::vector<std::uint8_t>& raw) {
  const std::uint64_t room = RawBufferCapacity(ReadImageHeader(image, scan));
  if (const Growth joined = memory.Grow(scan.idatSize); joined != Growth::Granted) {
    return Refusal(joined);
  }
  std::vector<std::uint8_t> idat = JoinIdat(image, scan);
  // The room is only an upper bound: the inflate charges its buffer as the data really grows.
  switch (InflateZlib(idat, room, raw, &memory)) {
    case InflateStatus::Ok:
      break;
    case InflateStatus::Busy:
      return RewriteOutcome::Busy;
    case InflateStatus::Failed:
      return RewriteOutcome::Malformed;
  }
  std::vector<std::uint8_t>().swap(idat);  // the joined data is no longer needed
  memory.Freed(scan.idatSize);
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

RewriteOutcome RewritePng(const Log& log, std::span<const std::uint8_t> image,
                          const ZopfliOptions& options, MemoryReservation& memory,
                          std::vector<std::uint8_t>& newFile) {
  newFile.clear();
  PngScan scan;
  switch (ScanPng(image, scan)) {
    case ScanOutcome::NotPng:
      return RewriteOutcome::NotPng;
    case ScanOutcome::NotValidPng:
      return RewriteOutcome::NotValidPng;
    case ScanOutcome::Scanned:
      break;
  }
  std::vector<std::uint8_t> raw;
  if (const auto failed = InflateImageData(image, scan, memory, raw)) return *failed;

  // The rest, from the data's real size: the deflate's parts side by side where the budget could
  // ever hold them, else one after another. Nothing is charged after the line below.
  const std::uint64_t newFileSize = LaidOutSize(scan, ZlibStreamBound(raw.size()));
  bool sideBySide = true;
  Growth rest = memory.Grow(MemoryToRecompress(raw.size(), newFileSize, true));
  if (rest == Growth::TooLarge) {
    sideBySide = false;
    rest = memory.Grow(MemoryToRecompress(raw.size(), newFileSize, false));
  }
  if (rest != Growth::Granted) return Refusal(rest);
  LogLine(log, messages::kAboutToRecompress);

  std::vector<std::uint8_t> stream;
  if (const auto failed = DeflateImageData(raw, options, sideBySide, stream)) return *failed;
  std::vector<std::uint8_t>().swap(raw);
  LayOutFile(image, scan, stream, newFile);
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
