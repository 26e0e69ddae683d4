// The frames of an animated PNG: which fcTL each fdAT belongs to, the room of each frame's data,
// its data joined, and the renumbered chunks a frame is written as.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "png/scan.h"

// One frame of an animation: its fcTL and the data that follows it, either the image data (the
// fcTL that stands before the first IDAT) or fdAT chunks.
struct AnimationFrame {
  std::size_t fctl = 0;  // the fcTL's type position
  std::uint32_t fctlLength = 0;
  bool inImageData = false;    // its data is the IDAT, recompressed as the image's
  std::uint64_t dataSize = 0;  // its fdAT payloads without their sequence numbers, summed
  std::size_t end = 0;  // the type position of the next fcTL, or the image's size: its fdATs lie
                        // before it
};

// The length of an fcTL's data as PNG defines it: sequence number, width, height, x and y offsets,
// delay numerator and denominator, dispose and blend operations.
inline constexpr std::uint32_t kFctlLength = 26;

// Finds the frames of the animation `scan` found (none without one), in file order, into
// `frames` (cleared first; at most `scan.fctlCount` of them). False when the frames are not ones
// a decoder could show, so that a rewrite would change what the file is: an fcTL shorter than
// kFctlLength, a second fcTL before the image data, an fdAT before the image data or after an
// fcTL whose data is the image data, an fdAT without a sequence number, or an fcTL after the image
// data with no fdAT. Throws std::bad_alloc when there is no room for the list.
bool FindFrames(std::span<const std::uint8_t> image, const PngScan& scan,
                std::vector<AnimationFrame>& frames);

// The frame's header: the width and height its fcTL gives, the bit depth, colour type and
// interlace method of the image's (RawBufferCapacity of it is the room of the frame's data).
ImageHeader FrameHeader(std::span<const std::uint8_t> image, const PngScan& scan,
                        const AnimationFrame& frame);

// A frame's fdAT payloads in file order without their sequence numbers, joined: `frame.dataSize`
// bytes, allocated at once. Throws std::bad_alloc when they do not fit in memory.
std::vector<std::uint8_t> JoinFrameData(std::span<const std::uint8_t> image,
                                        const AnimationFrame& frame);

// Appends the frame's fcTL with `sequence` as its sequence number (the rest as it stood, the CRC
// made again).
void AppendFctl(std::span<const std::uint8_t> image, const AnimationFrame& frame,
                std::uint32_t sequence, std::vector<std::uint8_t>& out);

// Appends one fdAT: `sequence`, then `stream`, with its CRC. `stream` is at most 2^31 - 5 bytes.
void AppendFdat(std::uint32_t sequence, std::span<const std::uint8_t> stream,
                std::vector<std::uint8_t>& out);
