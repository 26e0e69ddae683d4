// The in-memory half of a recompression: from the bytes of one file to the bytes of its slimmed
// rewrite (signature, IHDR, PLTE, tRNS, one IDAT, IEND), verified before anything is written.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <zopfli/zopfli.h>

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

// CRC-32 of the type "IDAT" followed by `length` bytes of `data`, as PNG prescribes for chunks.
std::uint32_t IdatCrc(const std::uint8_t* data, std::size_t length);

// What recompressing `rawSize` bytes of inflated image data holds at the most beside the file
// image and the data: the new stream (ZlibStreamBound), and the largest of what goes with it one
// after another — the deflate's working memory (DeflateMemory, its parts side by side or not),
// the check that inflates the stream again, the new file of `newFileSize` bytes.
std::uint64_t MemoryToRecompress(std::uint64_t rawSize, std::uint64_t newFileSize, bool sideBySide);

// The status line of an outcome other than Rewritten.
const char* OutcomeLine(RewriteOutcome outcome);
