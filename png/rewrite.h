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
};

// Scans `image`, reserves in `memory` what recompressing its image data needs (see
// memory_budget.h), inflates the joined IDAT data within the room IHDR gives (RawBufferCapacity),
// logs "准备重新压缩。", deflates the data again with Zopfli and `options`, and checks that the
// new stream inflates to exactly the same bytes. The caller keeps `memory` while it holds
// `newFile`. Throws std::bad_alloc when memory runs out all the same.
RewriteOutcome RewritePng(const Log& log, std::span<const std::uint8_t> image,
                          const ZopfliOptions& options, MemoryReservation& memory,
                          std::vector<std::uint8_t>& newFile);

// CRC-32 of the type "IDAT" followed by `length` bytes of `data`, as PNG prescribes for chunks.
std::uint32_t IdatCrc(const std::uint8_t* data, std::size_t length);

// The most memory recompressing one image holds at once: the file image, the joined IDAT data,
// the inflated image data (at most `room`), the new stream and the check that inflates it again,
// and the deflate's working memory (DeflateMemory).
std::uint64_t MemoryForRecompression(std::uint64_t fileSize, std::uint64_t idatSize,
                                     std::uint64_t room, bool sideBySide);

// The status line of an outcome other than Rewritten.
const char* OutcomeLine(RewriteOutcome outcome);
