// The in-memory half of a recompression: from the bytes of one file to the bytes of its slimmed
// rewrite (signature, IHDR, PLTE, tRNS, one IDAT, an animation's frames each as one fdAT, the
// chunks the user keeps, IEND), verified before anything is written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <zopfli/zopfli.h>

#include "png/keep_list.h"
#include "png/scan.h"
#include "report/log.h"
#include "support/memory_budget.h"

enum class RewriteOutcome {
  Rewritten,     // `newFile` holds the rewritten file
  NotPng,        // "不是PNG文件。"
  NotValidPng,   // "不是有效的PNG文件。"
  Malformed,     // "异常的PNG文件。": the image data or a frame's does not inflate within its
                 // room, the frames are not ones a decoder could show (FindFrames), the
                 // recompression would not fit in the memory budget, or the deflate ran out
  VerifyFailed,  // "保存文件失败。": the new stream did not inflate back to the same bytes
  TooLargeForOneChunk,  // "保存文件失败。": a new stream would not fit in one chunk (2^31 - 1)
  Busy,  // nothing logged: the file would fit the memory budget, but the other files hold the
         // room now; the caller lets go of everything and tries again (StartAgain)
};

// Scans `image` (charged to `memory` by its reader), charges to `memory` each buffer before it is
// allocated (see memory_budget.h): an animation's list of frames; the joined IDAT data and the
// inflate's output as it grows within the room IHDR gives (RawBufferCapacity); each frame's the
// same way, in file order, within the room its fcTL gives (FrameHeader); then MemoryToRecompress
// for the data's real sizes. Then it logs "准备重新压缩。", deflates the image data and every
// frame's again with Zopfli and `options`, side by side (BuildZlibStreams), and checks that each
// new stream inflates to exactly the same bytes. The frames' fcTL and fdAT are numbered again from
// 0 in file order. The ancillary chunks `keep` names are kept, each where it stood: before PLTE,
// before the image data or after it. The caller keeps `memory` while it holds `newFile`. Throws
// std::bad_alloc when memory runs out all the same.
RewriteOutcome RewritePng(const Log& log, std::span<const std::uint8_t> image,
                          const ZopfliOptions& options, MemoryReservation& memory,
                          std::vector<std::uint8_t>& newFile, const KeepList& keep = {});

// The steps of RewritePng for a still image whose image data changes (the console's -O).
// Scans `image` into `scan`: nothing when it is a PNG with image data, else the outcome (NotPng,
// NotValidPng).
std::optional<RewriteOutcome> ScanForRewrite(std::span<const std::uint8_t> image, PngScan& scan);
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
// The new file of a still image: the signature, IHDR, PLTE and tRNS as they stood (their CRCs
// too) or `colour`'s in their place, the ancillary chunks `keep` names where they stood (before
// a new palette those that stood before the image data), one IDAT holding `stream`, IEND.
void LayOutFile(std::span<const std::uint8_t> image, const PngScan& scan,
                std::span<const std::uint8_t> stream, std::vector<std::uint8_t>& out,
                const ColourChunks* colour = nullptr, const KeepList& keep = {});
// The size LayOutFile gives for a stream of `streamSize` bytes (the kept chunks counted when
// `image` is given).
std::uint64_t LaidOutSize(const PngScan& scan, std::uint64_t streamSize,
                          const ColourChunks* colour = nullptr, const KeepList& keep = {},
                          std::span<const std::uint8_t> image = {});
// CRC-32 of the type "IDAT" followed by `length` bytes of `data`, as PNG prescribes for chunks.
std::uint32_t IdatCrc(const std::uint8_t* data, std::size_t length);

// What recompressing pieces of inflated data of `rawSizes` bytes (the image's, each frame's) holds
// at the most beside the file image and the data: the new streams (ZlibStreamBound), and the
// largest of what goes with them one after another — the deflates' working memory
// (DeflateMemoryOfMany, side by side or not), the check that inflates a stream again, the new
// file of `newFileSize` bytes.
std::uint64_t MemoryToRecompress(std::span<const std::uint64_t> rawSizes, std::uint64_t newFileSize,
                                 bool sideBySide);
// The same for one piece of `rawSize` bytes.
inline std::uint64_t MemoryToRecompress(std::uint64_t rawSize, std::uint64_t newFileSize,
                                        bool sideBySide) {
  return MemoryToRecompress(std::span<const std::uint64_t>(&rawSize, 1), newFileSize, sideBySide);
}

// The status line of an outcome other than Rewritten.
const char* OutcomeLine(RewriteOutcome outcome);
