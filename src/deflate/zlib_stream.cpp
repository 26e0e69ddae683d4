// zlib framing around Zopfli's deflate (one stream, or several side by side), and inflation with
// zlib's streaming decoder.
#include "deflate/zlib_stream.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <new>

#include "deflate/deflate.h"
#include "deflate/inflater.h"
#include "deflate/progress.h"
#include "support/big_endian.h"
#include "support/saturating.h"
#include "support/side_by_side.h"

namespace {

constexpr std::size_t kFirstOutputSize = 1 << 16;

// What a refused growth means for the inflate.
InflateStatus Refused(Growth growth) {
  return growth == Growth::Busy ? InflateStatus::Busy : InflateStatus::Failed;
}

// The decoder's charge, given back to the reservation's charge when the inflate ends.
class DecoderCharge {
 public:
  explicit DecoderCharge(MemoryReservation* memory) : memory_(memory) {}
  DecoderCharge(const DecoderCharge&) = delete;
  DecoderCharge& operator=(const DecoderCharge&) = delete;
  ~DecoderCharge() {
    if (charged_) memory_->Freed(kInflaterMemory);
  }
  Growth Take() {
    const Growth growth = memory_ == nullptr ? Growth::Granted : memory_->Grow(kInflaterMemory);
    charged_ = memory_ != nullptr && growth == Growth::Granted;
    return growth;
  }

 private:
  MemoryReservation* memory_;
  bool charged_ = false;
};

}  // namespace

InflateStatus InflateZlib(std::span<const std::uint8_t> stream, std::uint64_t capacity,
                          std::vector<std::uint8_t>& raw, MemoryReservation* memory) {
  raw.clear();
  if (stream.size() > UINT_MAX) return InflateStatus::Failed;
  // Room beyond what this process can address can never be filled.
  capacity = std::min<std::uint64_t>(capacity, raw.max_size());
  DecoderCharge decoder(memory);
  if (const Growth growth = decoder.Take(); growth != Growth::Granted) return Refused(growth);
  Inflater inflater(15);  // a zlib stream
  if (!inflater.ready()) throw std::bad_alloc();
  z_stream& z = inflater.stream();
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  std::size_t produced = 0;
  std::uint8_t probe = 0;  // where a full buffer shows whether the stream wants more room
  for (;;) {
    bool full = produced == raw.size();
    if (full && raw.size() < capacity) {
      const auto grown = static_cast<std::size_t>(
          std::min<std::uint64_t>(capacity, std::max(raw.size() * 2, kFirstOutputSize)));
      if (grown > raw.capacity()) {
        const std::size_t old = raw.capacity();
        // The new buffer is charged while the old one still holds the data, the old one given
        // back once the data moved.
        if (memory != nullptr) {
          if (const Growth growth = memory->Grow(grown); growth != Growth::Granted) {
            return Refused(growth);
          }
        }
        raw.reserve(grown);  // exactly: a plain resize may take up to twice what was asked for
        if (memory != nullptr) memory->Freed(old);
      }
      raw.resize(grown);
      full = false;
    }
    z.next_out = full ? &probe : raw.data() + produced;
    z.avail_out =
        full ? 1 : static_cast<uInt>(std::min<std::size_t>(raw.size() - produced, UINT_MAX));
    const uInt before = z.avail_out;
    int result = inflate(&z, Z_NO_FLUSH);
    if (full && z.avail_out != before) return InflateStatus::Failed;  // needs more than capacity
    if (!full) produced += before - z.avail_out;
    if (result == Z_STREAM_END) break;
    if (result == Z_MEM_ERROR) throw std::bad_alloc();
    if (result == Z_BUF_ERROR && z.avail_in == 0) return InflateStatus::Failed;  // truncated
    if (result != Z_OK && result != Z_BUF_ERROR) return InflateStatus::Failed;
  }
  // More after the stream's end (a second stream, stray bytes) is data a decoder might still
  // read: a rewrite would drop it.
  if (z.avail_in != 0) return InflateStatus::Failed;
  raw.resize(produced);
  return InflateStatus::Ok;
}

std::uint64_t ZlibStreamBound(std::uint64_t size) {
  return SaturatingSum(SaturatingSum(size, size / 64), 1024);
}

bool BuildZlibStream(std::span<const std::uint8_t> raw, const ZopfliOptions& options,
                     std::vector<std::uint8_t>& stream) {
  stream.clear();
  stream.reserve(static_cast<std::size_t>(
      std::min<std::uint64_t>(ZlibStreamBound(raw.size()), stream.max_size())));
  stream.push_back(0x78);  // deflate, 32 KiB window,
  stream.push_back(0x01);  // level field 0, no dictionary
  if (!DeflateWithZopfli(options, raw, stream)) return false;
  AppendBigEndian32(stream, static_cast<std::uint32_t>(adler32_z(1, raw.data(), raw.size())));
  return true;
}

bool BuildZlibStreams(std::span<const std::span<const std::uint8_t>> raws,
                      const ZopfliOptions& options, std::span<std::vector<std::uint8_t>> streams) {
  if (raws.size() == 1) return BuildZlibStream(raws[0], options, streams[0]);
  std::vector<std::size_t> largestFirst(raws.size());
  std::vector<std::uint64_t> sizes(raws.size());
  for (std::size_t i = 0; i < raws.size(); ++i) {
    largestFirst[i] = i;
    sizes[i] = raws[i].size();
  }
  std::stable_sort(largestFirst.begin(), largestFirst.end(),
                   [&sizes](std::size_t a, std::size_t b) { return sizes[a] > sizes[b]; });
  CombinedProgress progress(sizes);
  std::atomic<bool> failed = false;
  ForEachSideBySide(raws.size(), [&](std::size_t k) {
    const std::size_t i = largestFirst[k];
    try {
      const ScopedDeflateProgress scope(progress.For(i));
      if (!BuildZlibStream(raws[i], options, streams[i])) failed = true;
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  return !failed;
}
