// The zlib framing of the image data: inflating the joined IDAT data within the raw-buffer
// capacity, writing the new stream (header, Zopfli deflate, Adler-32) and the IDAT chunk CRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <zopfli/zopfli.h>

#include "recompress/png_scan.h"

// Room for the inflated scanlines that `header` implies, in 64 bits, saturating at UINT64_MAX
// rather than wrapping. For a header PNG allows (width and height not 0, a colour type and bit
// depth pair PNG defines, interlace method 0 or 1) it is the exact size of the filtered data:
// rows of 1 + ⌈width × bits per pixel / 8⌉ bytes, the seven Adam7 passes summed for method 1 (an
// empty pass adds nothing). For any other header: (width × 16 + 4) × height.
std::uint64_t RawBufferCapacity(const ImageHeader& header);

enum class InflateStatus {
  Ok,
  Failed,  // bad header, corrupt data, Adler-32 mismatch, truncated, or more than `capacity`
};

// Inflates one complete zlib stream (15-bit window) into `raw`, producing at most `capacity`
// bytes. Bytes after the Adler-32 trailer are ignored. Memory grows with the actual output, not
// with the capacity, so a tiny stream with a huge declared image costs little. Throws
// std::bad_alloc when there is no room for the output or the decoder.
InflateStatus InflateZlib(std::span<const std::uint8_t> stream, std::uint64_t capacity,
                          std::vector<std::uint8_t>& raw);

// The zlib stream for `raw`: 0x78 0x01, Zopfli's raw deflate of `raw` with `options` (the last
// block final; its parts side by side unless not `sideBySide`), then the Adler-32 of `raw` most
// significant byte first. False when the deflate reports that it ran out of memory; other
// allocation failures throw std::bad_alloc.
bool BuildZlibStream(std::span<const std::uint8_t> raw, const ZopfliOptions& options,
                     std::vector<std::uint8_t>& stream, bool sideBySide = true);

// CRC-32 of the type "IDAT" followed by `length` bytes of `data`, as PNG prescribes for chunks.
std::uint32_t IdatCrc(const std::uint8_t* data, std::size_t length);
