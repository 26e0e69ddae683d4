// The zlib framing around the deflate: inflating a zlib stream within a given room, and writing
// one (header, Zopfli's raw deflate, Adler-32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <zopfli/zopfli.h>

enum class InflateStatus {
  Ok,
  Failed,  // bad header, corrupt data, Adler-32 mismatch, truncated, more than `capacity`, or
           // bytes after the Adler-32 trailer
};

// Inflates one complete zlib stream (15-bit window) into `raw`, producing at most `capacity`
// bytes. Memory grows with the actual output, not
// with the capacity, so a tiny stream with a huge declared image costs little. Throws
// std::bad_alloc when there is no room for the output or the decoder.
InflateStatus InflateZlib(std::span<const std::uint8_t> stream, std::uint64_t capacity,
                          std::vector<std::uint8_t>& raw);

// The zlib stream for `raw`: 0x78 0x01, Zopfli's raw deflate of `raw` with `options` (the last
// block final), then the Adler-32 of `raw` most
// significant byte first. False when the deflate reports that it ran out of memory; other
// allocation failures throw std::bad_alloc.
bool BuildZlibStream(std::span<const std::uint8_t> raw, const ZopfliOptions& options,
                     std::vector<std::uint8_t>& stream);
