// Zopfli's deflate with its independent work side by side, joined into the very stream the
// library writes when it does everything one step after another.
//
// ZopfliCompress cuts its input into master blocks and calls ZopfliDeflatePart for each, passing
// one bit pointer along. A part splits its master block on a greedy parse, parses each block
// optimally, tries a second split on the joined parse and writes each block with the library's
// block writer. Here the master blocks run side by side, and within each the blocks' optimal
// parses (nearly all the time), the splitter's cost probes (zopfli_block_split.h) and then the
// blocks' writing; every choice is made in the library's order.
//
// Every block the writer makes is a bit string that doesn't depend on the bit where it starts,
// except a stored block: it pads to the next byte boundary of the whole stream. So each block is
// written on its own from bit 0 and the blocks are joined, shifted by the running bit count; a
// stored block that would start inside a byte is written again from its true starting bit.
#include "recompress/zopfli_deflate.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "recompress/deflate_progress.h"
#include "recompress/side_by_side.h"
#include "recompress/zopfli_block_split.h"
#include "recompress/zopfli_internals.h"
#include "recompress/zopfli_optimal_parse.h"

namespace {

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
using ZopfliBuffer = std::unique_ptr<unsigned char, FreeDeleter>;

// One written block: a bit string from bit 0 (least significant) of data[0].
struct WrittenBlock {
  const ZopfliLZ77Store* lz77 = nullptr;  // until written: the parse it comes from
  std::size_t lstart = 0;
  std::size_t lend = 0;
  bool final = false;
  const unsigned char* in = nullptr;  // once written: the input bytes it covers
  std::size_t instart = 0;
  std::size_t inend = 0;
  ZopfliBuffer data;
  std::size_t size = 0;
  unsigned char endBit = 0;  // the writer's bit pointer afterwards: bits used in the last byte

  std::size_t Bits() const { return endBit == 0 ? size * 8 : (size - 1) * 8 + endBit; }
  // A stored block's type bits (1 and 2 of its header) are zero; the writer writes one type.
  bool Stored() const { return (data.get()[0] & 6) == 0; }

  // Writes the block `startBit` bits into a byte (0: on a byte boundary). With a start bit the
  // data opens with that partly used byte, zero in the used bits. False when out of memory.
  bool Write(const ZopfliOptions& options, unsigned char startBit) {
    unsigned char* out = nullptr;
    std::size_t outSize = 0;
    if (startBit != 0) {
      out = static_cast<unsigned char*>(std::malloc(1));  // the writer grows it with realloc
      if (out == nullptr) return false;
      out[0] = 0;
      outSize = 1;
    }
    unsigned char bit = startBit;
    if (lz77 != nullptr) {
      PelagorWriteLZ77Block(&options, final ? 1 : 0, lz77, lstart, lend, &bit, &out, &outSize);
    } else {  // written before and found stored: the same stored blocks from another bit
      PelagorWriteStoredBlock(&options, final ? 1 : 0, in, instart, inend, &bit, &out, &outSize);
    }
    data.reset(out);
    size = outSize;
    endBit = bit;
    return out != nullptr && outSize != 0;
  }

  // Lets go of the parse: a stored block can be written again from its input bytes alone, which
  // the writer would take from the parse just the same.
  void ForgetParse() {
    in = lz77->data;
    instart = lstart == lend ? 0 : lz77->pos[lstart];
    inend = instart + ZopfliLZ77GetByteRange(lz77, lstart, lend);
    lz77 = nullptr;
  }
};

// Steps of the progress report: the bytes of the finished optimal parses (scaled down so that
// they fit), and one more for the writing at the end.
class PartProgress {
 public:
  explicit PartProgress(std::size_t bytes) : report_(CurrentDeflateProgress()) {
    while ((bytes >> shift_) >= (1u << 31)) ++shift_;
    total_ = static_cast<std::uint32_t>(bytes >> shift_) + 1;
    if (report_) report_(0, total_);
  }
  void Parsed(std::size_t bytes) {
    const std::size_t now = parsed_ += bytes;
    if (report_) report_(static_cast<std::uint32_t>(now >> shift_), total_);
  }
  void Written() {
    if (report_) report_(total_, total_);
  }

 private:
  const DeflateProgress& report_;
  unsigned shift_ = 0;
  std::uint32_t total_ = 0;
  std::atomic<std::size_t> parsed_ = 0;
};

// One master block, as ZopfliDeflatePart handles it (btype 2).
struct MasterBlock {
  std::size_t start = 0;
  std::size_t end = 0;
  bool final = false;
  std::unique_ptr<LZ77Store> lz77;  // the blocks' optimal parses, joined, until written
  std::vector<WrittenBlock> blocks;
  bool failed = false;

  void Compress(const ZopfliOptions& options, const unsigned char* in, bool sideBySide,
                PartProgress& progress) {
    // The first split, on a greedy parse, in bytes.
    std::vector<std::size_t> byteSplits;
    if (options.blocksplitting) byteSplits = SplitBlock(options, in, start, end, sideBySide);
    const std::size_t count = byteSplits.size();
    auto byteStart = [&](std::size_t i) { return i == 0 ? start : byteSplits[i - 1]; };
    auto byteEnd = [&](std::size_t i) { return i == count ? end : byteSplits[i]; };

    // Each block's optimal parse, side by side.
    std::vector<std::unique_ptr<LZ77Store>> parses(count + 1);
    for (auto& parse : parses) parse = std::make_unique<LZ77Store>(in);
    std::atomic<bool> parseFailed = false;
    ForEachSideBySide(
        count + 1,
        [&](std::size_t i) {
          if (!OptimalParse(options, in, byteStart(i), byteEnd(i), parses[i]->get())) {
            parseFailed = true;
          }
          progress.Parsed(byteEnd(i) - byteStart(i));
        },
        sideBySide);
    if (parseFailed) {
      failed = true;
      return;
    }

    // Joined in order, with the cost of the split they came from.
    lz77 = std::make_unique<LZ77Store>(in);
    std::vector<std::size_t> splits(count);
    double totalCost = 0;
    for (std::size_t i = 0; i <= count; ++i) {
      const ZopfliLZ77Store& parse = parses[i]->get();
      totalCost += ZopfliCalculateBlockSizeAutoType(&parse, 0, parse.size);
      ZopfliAppendLZ77Store(&parse, &lz77->get());
      if (i < count) splits[i] = lz77->get().size;
    }
    parses.clear();

    // The second split attempt, on the joined parse; kept when it costs less.
    if (options.blocksplitting && count > 1) {
      const std::vector<std::size_t> splits2 =
          SplitLZ77(lz77->get(), options.blocksplittingmax, sideBySide);
      double totalCost2 = 0;
      for (std::size_t i = 0; i <= splits2.size(); ++i) {
        const std::size_t lstart = i == 0 ? 0 : splits2[i - 1];
        const std::size_t lend = i == splits2.size() ? lz77->get().size : splits2[i];
        totalCost2 += ZopfliCalculateBlockSizeAutoType(&lz77->get(), lstart, lend);
      }
      if (totalCost2 < totalCost) splits = splits2;
    }

    // Each block written from bit 0, side by side.
    blocks.resize(splits.size() + 1);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      WrittenBlock& block = blocks[i];
      block.lz77 = &lz77->get();
      block.lstart = i == 0 ? 0 : splits[i - 1];
      block.lend = i == splits.size() ? lz77->get().size : splits[i];
      block.final = final && i == splits.size();
    }
    std::atomic<bool> writeFailed = false;
    ForEachSideBySide(
        blocks.size(),
        [&](std::size_t i) {
          if (!blocks[i].Write(options, 0)) writeFailed = true;
        },
        sideBySide);
    failed = writeFailed;
    // Only a stored block may need writing again (at its true bit), and it needs no parse: the
    // parse goes now rather than wait for every other master block.
    for (WrittenBlock& block : blocks) block.ForgetParse();
    lz77.reset();
  }
};

// The deflate stream as it grows at the end of `out`, counted in bits.
class BitJoiner {
 public:
  explicit BitJoiner(std::vector<std::uint8_t>& out) : out_(out), base_(out.size()) {}
  unsigned BitInByte() const { return static_cast<unsigned>(bits_ % 8); }

  // Appends a block written from bit 0, shifted to where the stream stands.
  void Append(const WrittenBlock& block) {
    const unsigned shift = BitInByte();
    const unsigned char* data = block.data.get();
    if (shift == 0) {
      out_.insert(out_.end(), data, data + block.size);
    } else {
      for (std::size_t i = 0; i < block.size; ++i) {
        out_.back() |= static_cast<std::uint8_t>(data[i] << shift);
        out_.push_back(static_cast<std::uint8_t>(data[i] >> (8 - shift)));
      }
    }
    Advance(block.Bits());
  }

  // Appends a block written from the stream's own bit in its last byte.
  void AppendInPlace(const WrittenBlock& block) {
    const unsigned char* data = block.data.get();
    out_.back() |= data[0];
    out_.insert(out_.end(), data + 1, data + block.size);
    Advance(block.Bits() - BitInByte());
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
                       std::vector<std::uint8_t>& out, bool sideBySide) {
  try {
    // The master blocks as ZopfliDeflate cuts them: at least one, the last one shorter.
    const std::size_t count = in.empty() ? 1 : (in.size() - 1) / ZOPFLI_MASTER_BLOCK_SIZE + 1;
    std::vector<MasterBlock> masters(count);
    for (std::size_t k = 0; k < count; ++k) {
      masters[k].start = k * ZOPFLI_MASTER_BLOCK_SIZE;
      masters[k].end = std::min(in.size(), masters[k].start + ZOPFLI_MASTER_BLOCK_SIZE);
      masters[k].final = k + 1 == count;
    }

    PartProgress progress(in.size());
    ForEachSideBySide(
        count,
        [&](std::size_t k) {
          try {
            masters[k].Compress(options, in.data(), sideBySide, progress);
          } catch (const std::bad_alloc&) {
            masters[k].failed = true;
          }
        },
        sideBySide);

    BitJoiner joiner(out);
    for (MasterBlock& master : masters) {
      if (master.failed) return false;
      for (WrittenBlock& block : master.blocks) {
        const unsigned char startBit = static_cast<unsigned char>(joiner.BitInByte());
        if (startBit != 0 && block.Stored()) {
          // Its padding depends on where it really starts: write it there.
          if (!block.Write(options, startBit)) return false;
          joiner.AppendInPlace(block);
        } else {
          joiner.Append(block);
        }
        block.data.reset();
      }
    }
    progress.Written();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}
