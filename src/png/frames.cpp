// One walk over the chunks sorts the fdATs into frames; each frame's data is joined by a walk
// that starts at its fcTL, so joining every frame reads each chunk once.
#include "png/frames.h"

#include <zlib.h>

#include "support/big_endian.h"

namespace {

constexpr std::uint8_t kFdat[4] = {'f', 'd', 'A', 'T'};

void AppendCrc(std::vector<std::uint8_t>& out, std::size_t typeAt) {
  const uLong crc = crc32_z(0, out.data() + typeAt, out.size() - typeAt);
  AppendBigEndian32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

bool FindFrames(std::span<const std::uint8_t> image, const PngScan& scan,
                std::vector<AnimationFrame>& frames) {
  frames.clear();
  if (!scan.actl) return true;
  frames.reserve(static_cast<std::size_t>(scan.fctlCount));  // charged by the caller
  bool sound = true;
  // A frame after the image data needs an fdAT of its own; its data is nothing otherwise.
  const auto lastHasData = [&frames] {
    return frames.empty() || frames.back().inImageData || frames.back().end != 0;
  };
  WalkChunks(image, [&](std::size_t type, std::uint32_t length) {
    const bool beforeImage = type < scan.firstIdat;
    if (IsChunkType(image, type, "fcTL")) {
      if (length < kFctlLength || !lastHasData() || (beforeImage && !frames.empty())) {
        sound = false;
      } else {
        if (!frames.empty()) frames.back().end = type;
        frames.push_back({.fctl = type, .fctlLength = length, .inImageData = beforeImage});
      }
    } else if (IsChunkType(image, type, "fdAT")) {
      if (beforeImage || frames.empty() || frames.back().inImageData || length < 4) {
        sound = false;
      } else {
        frames.back().dataSize += length - 4;  // the chunks lie within the image: no wrap
        frames.back().end = image.size();      // it has data; the next fcTL moves its end
      }
    }
    return sound;
  });
  if (!sound || !lastHasData()) return false;
  if (!frames.empty()) frames.back().end = image.size();
  return true;
}

ImageHeader FrameHeader(std::span<const std::uint8_t> image, const PngScan& scan,
                        const AnimationFrame& frame) {
  ImageHeader header = ReadImageHeader(image, scan);
  const std::span<const std::uint8_t> data = image.subspan(frame.fctl + 4, frame.fctlLength);
  // After the sequence number: width, height (FindFrames checked the length).
  header.width = *ReadBigEndian32(data, 4);
  header.height = *ReadBigEndian32(data, 8);
  return header;
}

std::vector<std::uint8_t> JoinFrameData(std::span<const std::uint8_t> image,
                                        const AnimationFrame& frame) {
  std::vector<std::uint8_t> joined;
  joined.reserve(static_cast<std::size_t>(frame.dataSize));  // exactly: charged as it stands
  WalkChunks(
      image,
      [&](std::size_t type, std::uint32_t length) {
        if (type >= frame.end) return false;
        if (IsChunkType(image, type, "fdAT")) {
          const std::uint8_t* data = image.data() + type + 4;
          joined.insert(joined.end(), data + 4, data + length);  // after the sequence number
        }
        return true;
      },
      frame.fctl - 4);
  return joined;
}

void AppendFctl(std::span<const std::uint8_t> image, const AnimationFrame& frame,
                std::uint32_t sequence, std::vector<std::uint8_t>& out) {
  const std::span<const std::uint8_t> chunk = WholeChunk(image, frame.fctl, frame.fctlLength);
  out.insert(out.end(), chunk.begin(), chunk.begin() + 8);  // length and type
  const std::size_t typeAt = out.size() - 4;
  AppendBigEndian32(out, sequence);
  out.insert(out.end(), chunk.begin() + 12, chunk.end() - 4);
  AppendCrc(out, typeAt);
}

void AppendFdat(std::uint32_t sequence, std::span<const std::uint8_t> stream,
                std::vector<std::uint8_t>& out) {
  AppendBigEndian32(out, static_cast<std::uint32_t>(stream.size() + 4));
  const std::size_t typeAt = out.size();
  out.insert(out.end(), std::begin(kFdat), std::end(kFdat));
  AppendBigEndian32(out, sequence);
  out.insert(out.end(), stream.begin(), stream.end());
  AppendCrc(out, typeAt);
}
