// Scan, inflate, Zopfli, verify, and lay out the new file's chunks.
#include "png/rewrite.h"

#include <zlib.h>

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

// IHDR, then PLTE and tRNS when present, exactly as they stood in the input (their CRCs too),
// then one IDAT holding `stream`, then IEND.
void LayOutFile(std::span<const std::uint8_t> image, const PngScan& scan,
                std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out) {
  std::size_t size = 8 + std::size_t{scan.ihdrLength} + 12 + stream.size() + 12 + 12;
  if (scan.plte) size += std::size_t{scan.plteLength} + 12;
  if (scan.trns) size += std::size_t{scan.trnsLength} + 12;
  out.clear();
  out.reserve(size);
  Append(out, kPngSignature);
  Append(out, WholeChunk(image, *scan.ihdr, scan.ihdrLength));
  if (scan.plte) Append(out, WholeChunk(image, *scan.plte, scan.plteLength));
  if (scan.trns) Append(out, WholeChunk(image, *scan.trns, scan.trnsLength));
  AppendBigEndian32(out, static_cast<std::uint32_t>(stream.size()));
  Append(out, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("IDAT"), 4));
  Append(out, stream);
  AppendBigEndian32(out, IdatCrc(stream.data(), stream.size()));
  Append(out, kIend);
}

}  // namespace

std::uint64_t MemoryForRecompression(std::uint64_t fileSize, std::uint64_t idatSize,
                                     std::uint64_t room, bool sideBySide) {
  // The inflated data, the new stream (no larger than the data plus its block headers) and the
  // check, each at most the room.
  const std::uint64_t room3 = SaturatingSum(SaturatingProduct(room, 3), room / 64);
  return SaturatingSum(SaturatingSum(fileSize, idatSize),
                       SaturatingSum(room3, DeflateMemory(room, sideBySide)));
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
  const std::uint64_t room = RawBufferCapacity(ReadImageHeader(image, scan));
  // The deflate's parts side by side where the budget allows it, else one after another.
  bool sideBySide = true;
  std::uint64_t need = MemoryForRecompression(image.size(), scan.idatSize, room, true);
  if (need > MemoryBudget()) {
    sideBySide = false;
    need = MemoryForRecompression(image.size(), scan.idatSize, room, false);
  }
  if (!memory.Reserve(need)) {
    return RewriteOutcome::Malformed;  // more than the machine can spare: nothing inflated
  }
  std::vector<std::uint8_t> idat = JoinIdat(image, scan);
  std::vector<std::uint8_t> raw;
  if (InflateZlib(idat, room, raw) != InflateStatus::Ok) return RewriteOutcome::Malformed;
  std::vector<std::uint8_t>().swap(idat);  // the joined data is no longer needed
  LogLine(log, messages::kAboutToRecompress);

  std::vector<std::uint8_t> stream;
  {
    std::optional<OneAfterAnother> oneAfterAnother;
    if (!sideBySide) oneAfterAnother.emplace();
    if (!BuildZlibStream(raw, options, stream)) return RewriteOutcome::Malformed;
  }
  // The new stream must give back exactly the bytes it was made from before any file changes.
  std::vector<std::uint8_t> check;
  if (InflateZlib(stream, raw.size(), check) != InflateStatus::Ok || check != raw) {
    return RewriteOutcome::VerifyFailed;
  }
  std::vector<std::uint8_t>().swap(check);
  // PNG allows no chunk longer than 2^31 - 1 bytes; the one IDAT can't be split without changing
  // what the rewrite promises.
  if (stream.size() > kLargestChunk) return RewriteOutcome::TooLargeForOneChunk;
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
      return messages::kMalformedPng;
    case RewriteOutcome::VerifyFailed:
    case RewriteOutcome::TooLargeForOneChunk:
      return messages::kSaveFailed;
    case RewriteOutcome::Rewritten:
      break;
  }
  return "";
}
