// The in-memory half of a recompression: from the bytes of one file to the bytes of its slimmed
// rewrite (signature, IHDR, PLTE, tRNS, one IDAT, IEND), verified before anything is written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <zopfli/zopfli.h>

#include "png/scan.h"
#include "report/log.h"
#include "support/memory_budget.h"

enum class RewriteOutcome {
  Rewritten,     // `newFile` holds the rewritten file
  NotPng,        // "不是PNG文件。"
  NotValidPng,   // "不是有效的PNG文件。"
  Malformed,     // "异常的PNG文件。": the image data does not inflate within its room, its
                 // recompression would not fit in the memory budget, or the deflate ran out
  VerifyFailed,  // "保存文件失败。": the new stream did not inflate back to the same bytes
  TooLargeForOneChunk,  // "保存文件失败。": the new stream would not fit in one chunk (2^31 - 1)
  Busy,  // nothing logged: the file would fit the memory budget, but the other files hold the
         // room now; the caller lets go of everything and tries again (StartAgain)
};

// Scans `image` (charged to `memory` by its reader), charges to `memory` each buffer before it is
// allocated (see memory_budget.h): the joined IDAT data, the inflate's output as it grows within
// the room IHDR gives (RawBufferCapacity), then MemoryToRecompress for the data's real size. Then
// it logs "准备重新压缩。", deflates the data again with Zopfli and `options`, and checks that the
// new stream inflates to exactly the same bytes. The caller keeps `memory` while it holds
// `newFile`. Throws std::bad_alloc when memory runs out all the same.
RewriteOutcome RewritePng(const Log& log, std::span<const std::uint8_t> image,
                          const ZopfliOptions& options, MemoryReservation& memory,
                          std::vector<std::uint8_t>& newFile);

// The steps of RewritePng, for a rewrite that changes the image data (the console's -O).

// Joins the IDAT payloads of a scanned image and inflates them into `raw` within the room its IHDR
// gives (RawBufferCapacity), charging `memory` as RewritePng does. Nothing when the data is in
// `raw`, else the outcome that ends the rewrite (Malformed, Busy).
std::optional<RewriteOutcome> InflateImageData(std::span<const std::uint8_t> image,
                                               const PngScan& scan, MemoryReservation& memory,
                                               std::vector<std::uint8_t>& raw);
// The zlib stream of `raw` (BuildZlibStream with `options`; the deflate's parts one after another
// unless `sideBySide`), checked by inflating it again. Nothing when `stream` holds it, else the
// outcome (Malformed when the deflate ran out of memory, VerifyFailed, TooLargeForOneChunk). The
// caller has charged MemoryToRecompress.
std::optional<RewriteOutcome> DeflateImageData(std::span<const std::uint8_t> raw,
                                               const ZopfliOptions& options, bool sideBySide,
                                               std::vector<std::uint8_t>& stream);

// Whole chunks (length, type, data, CRC) that stand in for a file's IHDR, PLTE and tRNS when the
// image data was written in another colour type; an empty one is not written.
struct ColourChunks {
  std::vector<std::uint8_t> ihdr;
  std::vector<std::uint8_t> plte;
  std::vector<std::uint8_t> trns;
};

// The new file: the signature, IHDR, then PLTE and tRNS when present, exactly as they stood in the
// input (their CRCs too) or `colour`'s in their place, then an animation's chunks that stood
// before the image data, one IDAT holding `stream`, the animation's chunks that stood after it (in
// file order, as they stood), then IEND.
void LayOutFile(std::span<const std::uint8_t> image, const PngScan& scan,
                std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out,
                const ColourChunks* colour = nullptr);
// The size LayOutFile gives for a stream of `streamSize` bytes.
std::uint64_t LaidOutSize(const PngScan& scan, std::uint64_t streamSize,
                          const ColourChunks* colour = nullptr);

// CRC-32 of the type "IDAT" followed by `length` bytes of `data`, as PNG prescribes for chunks.
std::uint32_t IdatCrc(const std::uint8_t* data, std::size_t length);

// What recompressing `rawSize` bytes of inflated image data holds at the most beside the file
// image and the data: the new stream (ZlibStreamBound), and the largest of what goes with it one
// after another — the deflate's working memory (DeflateMemory, its parts side by side or not),
// the check that inflates the stream again, the new file of `newFileSize` bytes.
std::uint64_t MemoryToRecompress(std::uint64_t rawSize, std::uint64_t newFileSize, bool sideBySide);

// The status line of an outcome other than Rewritten.
const char* OutcomeLine(RewriteOutcome outcome);
