// Scan, inflate, Zopfli, verify, and lay out the new file's chunks.
#include "recompress/png_rewrite.h"

#include "recompress/byte_reader.h"
#include "recompress/messages.h"
#include "recompress/png_scan.h"
#include "recompress/zlib_stream.h"

namespace {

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
  std::uint64_t need = MemoryForRecompression(image.size(), scan.idat.size(), room, true);
  if (need > MemoryBudget()) {
    sideBySide = false;
    need = MemoryForRecompression(image.size(), scan.idat.size(), room, false);
  }
  if (!memory.Reserve(need)) {
    return RewriteOutcome::Malformed;  // more than the machine can spare: nothing inflated
  }
  std::vector<std::uint8_t> raw;
  if (InflateZlib(scan.idat, room, raw) != InflateStatus::Ok) return RewriteOutcome::Malformed;
  std::vector<std::uint8_t>().swap(scan.idat);  // the joined data is no longer needed
  LogLine(log, messages::kAboutToRecompress);

  std::vector<std::uint8_t> stream;
  if (!BuildZlibStream(raw, options, stream, sideBySide)) return RewriteOutcome::Malformed;
  // The new stream must give back exactly the bytes it was made from before any file changes.
  std::vector<std::uint8_t> check;
  if (InflateZlib(stream, raw.size(), check) != InflateStatus::Ok || check != raw) {
    return RewriteOutcome::VerifyFailed;
  }
  std::vector<std::uint8_t>().swap(check);
  std::vector<std::uint8_t>().swap(raw);
  LayOutFile(image, scan, stream, newFile);
  return RewriteOutcome::Rewritten;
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
      return messages::kSaveFailed;
    case RewriteOutcome::Rewritten:
      break;
  }
  return "";
}
