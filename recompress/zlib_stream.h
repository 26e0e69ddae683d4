// The zlib framing of the image data: inflating the joined IDAT data within the raw-buffer
// capacity, writing the new stream (header, Zopfli deflate, Adler-32) and the IDAT chunk CRC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <zopfli/zopfli.h>

// Room for the inflated scanlines of a width × height image: (width × 16 + 4) × height in
// unsigned 32-bit arithmetic. It exceeds the filtered data of any PNG of that size unless the
// product wraps, in which case a real image fails to inflate.
std::uint32_t RawBufferCapacity(std::uint32_t width, std::uint32_t height);

enum class InflateStatus {
  Ok,
  Failed,    // bad header, corrupt data, Adler-32 mismatch, truncated, or more than `capacity`
  NoMemory,  // no room for the output or the decoder
};

// Inflates one complete zlib stream (15-bit window) into `raw`, producing at most `capacity`
// bytes. Bytes after the Adler-32 trailer are ignored. Memory grows with the actual output, not
// with the capacity, so a tiny stream with a huge declared image costs little.
InflateStatus InflateZlib(std::span<const std::uint8_t> stream, std::uint32_t capacity,
                          std::vector<std::uint8_t>& raw);

// The zlib stream for `raw`: 0x78 0x01, Zopfli's raw deflate of `raw` with `options` (the last
// block final), then the Adler-32 of `raw` most significant byte first. False when out of memory.
bool BuildZlibStream(std::span<const std::uint8_t> raw, const ZopfliOptions& options,
                     std::vector<std::uint8_t>& stream);

// CRC-32 of the type "IDAT" followed by `length` bytes of `data`, as PNG prescribes for chunks.
std::uint32_t IdatCrc(const std::uint8_t* data, std::size_t length);
