// Zopfli's master blocks compressed side by side and joined into the very stream the library
// writes when it compresses them one after another.
//
// ZopfliCompress cuts its input into master blocks and calls ZopfliDeflatePart for each, passing
// one bit pointer along. A part depends only on the input (earlier bytes are its window) and on
// the bit where it starts, and every block it writes is a bit string that does not depend on that
// bit, except a stored block: it pads to the next byte boundary of the whole stream. So each part
// is compressed on its own from bit 0 and the parts are joined, shifted by the running bit count;
// a part that holds a stored block and would start inside a byte is compressed again from its
// true starting bit, which ZopfliDeflatePart accepts.
#include "recompress/zopfli_deflate.h"

#include <zlib.h>
#include <zopfli/deflate.h>
#include <zopfli/util.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <new>

#include "recompress/deflate_progress.h"
#include "recompress/thread_pool.h"

namespace {

struct FreeDeleter {
  void operator()(unsigned char* p) const noexcept { std::free(p); }
};
using ZopfliBuffer = std::unique_ptr<unsigned char, FreeDeleter>;

constexpr std::size_t kWindowSize = 32768;

// One master block's deflate data: a bit string from bit 0 (least significant) of data[0].
struct Part {
  std::size_t start = 0;
  std::size_t end = 0;
  bool final = false;
  ZopfliBuffer data;
  std::size_t size = 0;
  unsigned char endBit = 0;  // the library's bit pointer afterwards: bits used in the last byte
  bool holdsStoredBlock = false;

  std::size_t Bits() const { return endBit == 0 ? size * 8 : (size - 1) * 8 + endBit; }
  unsigned Bit(std::size_t position) const {
    return (data.get()[position / 8] >> (position % 8)) & 1u;
  }
  unsigned BlockTypeAt(std::size_t header) const { return Bit(header + 1) | Bit(header + 2) << 1; }
};

// Compresses the part as ZopfliDeflate does within the whole stream, `startBit` bits into a byte
// (0: on a byte boundary). With a start bit the data opens with that partly used byte, zero in
// the used bits. False when out of memory.
bool CompressPart(const ZopfliOptions& options, std::span<const std::uint8_t> in, Part& part,
                  unsigned char startBit) {
  unsigned char* data = nullptr;
  std::size_t size = 0;
  if (startBit != 0) {
    data = static_cast<unsigned char*>(std::malloc(1));  // the library grows it with realloc
    if (data == nullptr) return false;
    data[0] = 0;
    size = 1;
  }
  unsigned char bit = startBit;
  ZopfliDeflatePart(&options, 2, part.final ? 1 : 0, in.data(), part.start, part.end, &bit, &data,
                    &size);
  part.data.reset(data);
  part.size = size;
  part.endBit = bit;
  return data != nullptr && size != 0;
}

struct Inflater {
  z_stream stream{};
  bool ready = false;
  Inflater() { ready = inflateInit2(&stream, -15) == Z_OK; }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
};

// Whether the part's data holds a stored block: it is walked block by block with zlib, the input
// before the part serving as the window. Data that can't be walked counts as holding one, so that
// the part is compressed again in place rather than joined on a guess.
bool HoldsStoredBlock(std::span<const std::uint8_t> in, const Part& part) {
  const std::size_t bits = part.Bits();
  if (part.BlockTypeAt(0) == 0) return true;
  Inflater inflater;
  z_stream& z = inflater.stream;
  if (!inflater.ready || part.size > UINT_MAX) return true;
  const std::size_t window = std::min(part.start, kWindowSize);
  if (window != 0 && inflateSetDictionary(&z, in.data() + part.start - window,
                                          static_cast<uInt>(window)) != Z_OK) {
    return true;
  }
  std::vector<unsigned char> sink;
  try {
    sink.resize(1 << 16);
  } catch (const std::bad_alloc&) {
    return true;
  }
  z.next_in = part.data.get();
  z.avail_in = static_cast<uInt>(part.size);
  std::size_t lastHeader = 0;
  for (;;) {
    z.next_out = sink.data();
    z.avail_out = static_cast<uInt>(sink.size());
    const int result = inflate(&z, Z_BLOCK);  // stops before each block header
    if (result == Z_STREAM_END) return false;
    if (result != Z_OK && result != Z_BUF_ERROR) return true;
    if ((z.data_type & 128) != 0) {
      const std::size_t header = static_cast<std::size_t>(z.total_in) * 8 - (z.data_type & 63);
      if (header >= bits) return false;  // the part's last block is done
      if (header <= lastHeader) return true;
      if (part.BlockTypeAt(header) == 0) return true;
      lastHeader = header;
    } else if (result == Z_BUF_ERROR) {
      return true;  // ends inside a block
    }
  }
}

// The deflate stream as it grows at the end of `out`, counted in bits.
class BitJoiner {
 public:
  explicit BitJoiner(std::vector<std::uint8_t>& out) : out_(out), base_(out.size()) {}
  unsigned BitInByte() const { return static_cast<unsigned>(bits_ % 8); }

  // Appends a part compressed from bit 0, shifted to where the stream stands.
  void Append(const Part& part) {
    const unsigned shift = BitInByte();
    const unsigned char* data = part.data.get();
    if (shift == 0) {
      out_.insert(out_.end(), data, data + part.size);
    } else {
      for (std::size_t i = 0; i < part.size; ++i) {
        out_.back() |= static_cast<std::uint8_t>(data[i] << shift);
        out_.push_back(static_cast<std::uint8_t>(data[i] >> (8 - shift)));
      }
    }
    Advance(part.Bits());
  }

  // Appends a part compressed from the stream's own bit in its last byte.
  void AppendInPlace(const Part& part) {
    const unsigned char* data = part.data.get();
    out_.back() |= data[0];
    out_.insert(out_.end(), data + 1, data + part.size);
    Advance(part.Bits() - BitInByte());
  }

 private:
  void Advance(std::size_t bits) {
    bits_ += bits;
    out_.resize(base_ + (bits_ + 7) / 8);  // drops a byte the shift left empty
  }

  std::vector<std::uint8_t>& out_;
  std::size_t base_;
  std::size_t bits_ = 0;
};

}  // namespace

bool DeflateWithZopfli(const ZopfliOptions& options, std::span<const std::uint8_t> in,
                       std::vector<std::uint8_t>& out) {
  // The master blocks as ZopfliDeflate cuts them: at least one, the last one shorter.
  const std::size_t count = in.empty() ? 1 : (in.size() - 1) / ZOPFLI_MASTER_BLOCK_SIZE + 1;
  std::vector<Part> parts;
  try {
    parts.resize(count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (std::size_t k = 0; k < count; ++k) {
    parts[k].start = k * ZOPFLI_MASTER_BLOCK_SIZE;
    parts[k].end = std::min(in.size(), parts[k].start + ZOPFLI_MASTER_BLOCK_SIZE);
    parts[k].final = k + 1 == count;
  }

  // One step per master block, reported as each one finishes.
  const DeflateProgress progress = CurrentDeflateProgress();
  const auto total = static_cast<std::uint32_t>(count);
  std::atomic<std::uint32_t> done = 0;
  auto partDone = [&progress, &done, total] {
    const std::uint32_t now = ++done;
    if (progress) progress(now, total);
  };
  if (progress) progress(0, total);

  if (count > 1) {
    TaskGroup group;
    for (std::size_t k = 0; k < count; ++k) {
      Part& part = parts[k];
      auto task = [&options, in, &part, &partDone] {
        // A failed compression leaves no data, which the join reports.
        if (CompressPart(options, in, part, 0) && part.start != 0) {
          part.holdsStoredBlock = HoldsStoredBlock(in, part);
        }
        partDone();
      };
      if (!group.Run(task)) task();
    }
    group.Wait();
  } else if (!CompressPart(options, in, parts[0], 0)) {
    return false;
  } else {
    partDone();
  }

  try {
    BitJoiner joiner(out);
    for (Part& part : parts) {
      if (part.data == nullptr) return false;
      const unsigned char startBit = static_cast<unsigned char>(joiner.BitInByte());
      if (startBit != 0 && part.holdsStoredBlock) {
        // Its padding depends on where it really starts: compress it there.
        if (!CompressPart(options, in, part, startBit)) return false;
        joiner.AppendInPlace(part);
      } else {
        joiner.Append(part);
      }
      part.data.reset();
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
