// The zlib framing around the deflate: inflating a zlib stream within a given room, and writing
// one (header, Zopfli's raw deflate, Adler-32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <zopfli/zopfli.h>

#include "support/memory_budget.h"

enum class InflateStatus {
  Ok,
  Failed,  // bad header, corrupt data, Adler-32 mismatch, truncated, more than `capacity` or than
           // the memory budget holds, or bytes after the Adler-32 trailer
  Busy,    // the reservation had no room now for more output (Growth::Busy); nothing is wrong
};

// What zlib's decoder holds while it inflates: its state and its 32 KiB window, with room to
// spare.
inline constexpr std::uint64_t kInflaterMemory = 64 << 10;

// Inflates one complete zlib stream (15-bit window) into `raw`, producing at most `capacity`
// bytes. Memory grows with the actual output, not with the capacity, so a tiny stream with a huge
// declared image costs little. With a reservation, the decoder and each growth of `raw` are
// charged to it before they are allocated (the old and the new buffer both, while the data
// moves; the old one is then given back to the charge, as is the decoder at the end); a growth it
// refuses ends the inflate: Busy, or Failed when it would never fit. Room `raw` already has is
// used without a charge. Throws std::bad_alloc when there is no room for the output or the
// decoder.
InflateStatus InflateZlib(std::span<const std::uint8_t> stream, std::uint64_t capacity,
                          std::vector<std::uint8_t>& raw, MemoryReservation* memory = nullptr);

// The most bytes BuildZlibStream writes for `size` bytes of data: the zlib header and Adler-32
// around Zopfli's deflate, which writes each block the cheapest of its three ways, so never
// larger than stored (5 bytes of header for each 65,535 bytes, at most one of padding), in at
// most blocksplittingmax + 1 blocks a master block (16 here). A 64th of the size and 1 KiB more
// leave room for well over a hundred blocks a master block.
std::uint64_t ZlibStreamBound(std::uint64_t size);

// The zlib stream for `raw`: 0x78 0x01, Zopfli's raw deflate of `raw` with `options` (the last
// block final), then the Adler-32 of `raw` most significant byte first. Room for
// ZlibStreamBound(raw.size()) bytes is made at once, so the stream never moves while it grows.
// False when the deflate reports that it ran out of memory; other allocation failures throw
// std::bad_alloc.
bool BuildZlibStream(std::span<const std::uint8_t> raw, const ZopfliOptions& options,
                     std::vector<std::uint8_t>& stream);

// The zlib streams of several inputs, streams[i] for raws[i] exactly as BuildZlibStream makes it,
// built side by side (side_by_side.h), the largest first: each spreads its own master blocks and
// blocks over the places the others leave, so a few small inputs keep every place busy where one
// alone could not. Their progress goes to the calling thread's receiver as one (CombinedProgress).
// False when a deflate reports that it ran out of memory; other allocation failures throw
// std::bad_alloc.
bool BuildZlibStreams(std::span<const std::span<const std::uint8_t>> raws,
                      const ZopfliOptions& options, std::span<std::vector<std::uint8_t>> streams);
