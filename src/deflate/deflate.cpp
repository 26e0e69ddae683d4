// Zopfli's deflate with its independent work side by side, joined into the very stream the
// library writes when it does everything one step after another.
//
// ZopfliCompress cuts its input into master blocks and calls ZopfliDeflatePart for each, passing
// one bit pointer along. A part splits its master block on a greedy parse, parses each block
// optimally, tries a second split on the joined parse and writes each block with the library's
// block writer. Here the master blocks run side by side, and within each the match search (once
// for the whole master block), the blocks' optimal parses (nearly all the time), the splitter's
// cost probes (block_split.h) and then the blocks' writing; every choice is made in the library's
// order.
//
// Every block the writer makes is a bit string that doesn't depend on the bit where it starts,
// except a stored block: it pads to the next byte boundary of the whole stream. So each block is
// written on its own from bit 0 and the blocks are joined, shifted by the running bit count; a
// stored block that would start inside a byte is written again from its true starting bit.
#include "deflate/deflate.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <span>

#include "deflate/block_size.h"
#include "deflate/block_split.h"
#include "deflate/block_type.h"
#include "deflate/match_search.h"
#include "deflate/optimal_parse.h"
#include "deflate/progress.h"
#include "deflate/reusable_store.h"
#include "deflate/zopfli/internals.h"
#include "deflate/zopfli/reference_log.h"
#include "support/saturating.h"
#include "support/side_by_side.h"

namespace {

// Working memory per byte of a master block being parsed: the match search's lists (a quarter
// megabyte of positions at most) and segments, the parse's costs and lengths, and the LZ77 stores
// (32 bytes a symbol: the run being parsed, with room for half as many again as the greedy parse,
// and the finished blocks; the best run so far takes 4, and so does the fixed tree's parse of a
// block the writer may price on it, until it is written). Peak resident memory measured over a
// 1 MB master block, parts one after another, when the search's lists covered the whole block,
// the best run was a second store and no fixed tree's parse was kept: 91 bytes a byte on
// incompressible data, 67 on a four-letter alphabet, 50 on runs with noise; the whole command's
// peak is 10% higher now on the first, 13 and 18% lower on the other two. Kept with room to spare.
constexpr std::uint64_t kParseBytesPerInputByte = 128;
// What a part holds whatever its size: the match search's tables per hash value, the cost table
// and the stores' first blocks. A 16 x 16 image was measured at 1.9 MB more than the figure per
// byte gives, when the search also held the library's hash (about 0.8 MB).
constexpr std::uint64_t kParseBytesPerPart = std::uint64_t{4} << 20;
// A master block's written blocks, kept until every master block is done: no more than its input
// (stored blocks) and a few headers.
constexpr std::uint64_t kWrittenBytesPerInputByte = 2;

struct FreeDeleter {
  void operator()(void* p) const noexcept { std::free(p); }
};
using ZopfliBuffer = std::unique_ptr<unsigned char, FreeDeleter>;

// A block's bits as the library's writer leaves them, from bit 0 (least significant) of data[0].
struct BlockBits {
  ZopfliBuffer data;
  std::size_t size = 0;
  unsigned char endBit = 0;  // the writer's bit pointer afterwards: bits used in the last byte

  std::size_t Bits() const { return endBit == 0 ? size * 8 : (size - 1) * 8 + endBit; }
};

// Runs write(&bit, &out, &outSize), one of the library's writers, on a new buffer `startBit` bits
// into a byte (0: on a byte boundary; else the buffer opens with that partly used byte, zero in the
// used bits). False when out of memory.
template <typename Writer>
bool WriteBits(unsigned char startBit, BlockBits& bits, const Writer& write) {
  unsigned char* out = nullptr;
  std::size_t outSize = 0;
  if (startBit != 0) {
    out = static_cast<unsigned char*>(std::malloc(1));  // the writer grows it with realloc
    if (out == nullptr) return false;
    out[0] = 0;
    outSize = 1;
  }
  unsigned char bit = startBit;
  write(&bit, &out, &outSize);
  bits.data.reset(out);
  bits.size = outSize;
  bits.endBit = bit;
  return out != nullptr && outSize != 0;
}

// A block once written from bit 0. Its bits don't depend on where it starts unless it is stored:
// a stored block pads to a byte boundary of the whole stream, so it keeps the input bytes it
// covers, to be written again from its true bit without the parse.
struct WrittenBlock {
  BlockBits bits;
  bool final = false;
  bool stored = false;
  const unsigned char* in = nullptr;
  std::size_t instart = 0;
  std::size_t inend = 0;

  // The same stored blocks written `startBit` bits into a byte. False when out of memory.
  bool WriteStoredAt(const ZopfliOptions& options, unsigned char startBit) {
    return WriteBits(startBit, bits, [&](unsigned char* bit, unsigned char** out, size_t* size) {
      PelagorWriteStoredBlock(&options, final ? 1 : 0, in, instart, inend, bit, out, size);
    });
  }
};

// A block as the split chose it: a range of its master block's joined parse.
struct ParsedBlock {
  const ZopfliLZ77Store* lz77 = nullptr;
  std::size_t lstart = 0;
  std::size_t lend = 0;
  bool final = false;

  // Writes the block from bit 0 with the library's writer, of the type the library picks, taking
  // the fixed tree's parse from `fixedTreeParses` (made with the blocks' optimal parses) where one
  // is of its bytes. False when out of memory.
  bool Write(const ZopfliOptions& options, std::span<const FixedTreeParseAhead> fixedTreeParses,
             WrittenBlock& written) const {
    written.final = final;
    // An empty block is the library's own case: a fixed-tree block with only its end.
    BlockChoice choice{-1, lz77, lstart, lend};
    std::unique_ptr<ReusableLZ77Store> fixedParse;
    if (lstart != lend) {
      try {
        fixedParse = std::make_unique<ReusableLZ77Store>(lz77->data, 0);
        choice = ChooseBlockType(*lz77, lstart, lend, *fixedParse, fixedTreeParses);
      } catch (const std::bad_alloc&) {
        return false;
      }
    }
    const bool ok =
        WriteBits(0, written.bits, [&](unsigned char* bit, unsigned char** out, size_t* size) {
          if (choice.btype < 0) {
            PelagorWriteLZ77Block(&options, final ? 1 : 0, lz77, lstart, lend, bit, out, size);
          } else {
            PelagorWriteLZ77BlockOfType(&options, choice.btype, final ? 1 : 0, choice.lz77,
                                        choice.lstart, choice.lend, bit, out, size);
          }
        });
    if (!ok) return false;
    // Every block opens with its header: the final bit, then the two bits of its type (0 for
    // stored), least significant first.
    written.stored = ((written.bits.data.get()[0] >> 1) & 3) == 0;
    written.in = lz77->data;
    written.instart = lstart == lend ? 0 : lz77->pos[lstart];
    written.inend = written.instart + ZopfliLZ77GetByteRange(lz77, lstart, lend);
    return true;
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

// The block parsers of one master block: one is made for each block parsed while the others are
// busy, and each keeps its arrays for the next block. They go once the blocks are parsed, before
// the parses are joined: the longest block is parsed first, so no parser ever holds more than the
// working memory of the largest block, when that block's parse held it anyway.
class BlockParsers {
 public:
  // BlockParser::Parse with a parser not in use. False when out of memory.
  bool Parse(const ZopfliOptions& options, const unsigned char* in, std::size_t instart,
             std::size_t inend, ReusableLZ77Store& store, FixedTreeParseAhead& fixedTreeParse,
             const StretchMatches* stretch) {
    try {
      std::unique_ptr<BlockParser> parser = Take();
      const bool parsed =
          parser->Parse(options, in, instart, inend, store, fixedTreeParse, stretch);
      Give(std::move(parser));
      return parsed;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

 private:
  std::unique_ptr<BlockParser> Take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<BlockParser> parser = std::move(idle_.back());
        idle_.pop_back();
        return parser;
      }
    }
    return std::make_unique<BlockParser>();
  }

  // Without the memory to keep it, the parser goes.
  void Give(std::unique_ptr<BlockParser> parser) {
    std::lock_guard lock(mutex_);
    try {
      idle_.push_back(std::move(parser));
    } catch (const std::bad_alloc&) {
    }
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<BlockParser>> idle_;
};

// One master block, as ZopfliDeflatePart handles it (btype 2).
struct MasterBlock {
  std::size_t start = 0;
  std::size_t end = 0;
  bool final = false;
  std::unique_ptr<ReusableLZ77Store> lz77;  // the blocks' optimal parses, joined, until written
  std::vector<WrittenBlock> blocks;
  bool failed = false;

  void Compress(const ZopfliOptions& options, const unsigned char* in, PartProgress& progress) {
    // The master block's matches, found once, side by side: the first split's greedy parse is
    // made from them, and each block's parse takes them but for the block's end.
    BlockMatches masterMatches;
    const StretchMatches stretch{masterMatches, start, end};
    // The first split, on a greedy parse, in bytes.
    std::vector<std::size_t> byteSplits;
    if (options.blocksplitting) {
      FindMatches(in, start, end, masterMatches);
      byteSplits = SplitBlock(options, in, start, end, masterMatches);
    }
    const std::size_t count = byteSplits.size();
    auto byteStart = [&](std::size_t i) { return i == 0 ? start : byteSplits[i - 1]; };
    auto byteEnd = [&](std::size_t i) { return i == count ? end : byteSplits[i]; };

    // Each block's optimal parse, side by side, the longest first: a long block started last
    // would keep one thread busy long after the others ran out of blocks.
    std::vector<std::unique_ptr<ReusableLZ77Store>> parses(count + 1);
    for (auto& parse : parses) parse = std::make_unique<ReusableLZ77Store>(in, 0);
    std::vector<FixedTreeParseAhead> fixedTreeParses(count + 1);
    std::vector<std::size_t> longestFirst(count + 1);
    std::iota(longestFirst.begin(), longestFirst.end(), 0);
    std::stable_sort(longestFirst.begin(), longestFirst.end(), [&](std::size_t a, std::size_t b) {
      return byteEnd(a) - byteStart(a) > byteEnd(b) - byteStart(b);
    });
    std::atomic<bool> parseFailed = false;
    {
      BlockParsers parsers;  // gone before the parses are joined
      ForEachSideBySide(count + 1, [&](std::size_t k) {
        const std::size_t i = longestFirst[k];
        if (!parsers.Parse(options, in, byteStart(i), byteEnd(i), *parses[i], fixedTreeParses[i],
                           options.blocksplitting ? &stretch : nullptr)) {
          parseFailed = true;
        }
        progress.Parsed(byteEnd(i) - byteStart(i));
      });
    }
    masterMatches = {};  // gone, like the parsers, before the parses are joined
    if (parseFailed) {
      failed = true;
      return;
    }

    // Joined in order, with the cost of the split they came from.
    std::size_t symbols = 0;
    for (const auto& parse : parses) symbols += parse->size();
    lz77 = std::make_unique<ReusableLZ77Store>(in, symbols);
    std::vector<std::size_t> splits(count);
    double totalCost = 0;
    for (std::size_t i = 0; i <= count; ++i) {
      const ZopfliLZ77Store& parse = parses[i]->get();
      totalCost += BlockSizeAutoType(parse, 0, parse.size);
      lz77->Append(parse);
      if (i < count) splits[i] = lz77->size();
    }
    parses.clear();

    // The second split attempt, on the joined parse; kept when it costs less.
    if (options.blocksplitting && count > 1) {
      const std::vector<std::size_t> splits2 = SplitLZ77(lz77->get(), options.blocksplittingmax);
      double totalCost2 = 0;
      for (std::size_t i = 0; i <= splits2.size(); ++i) {
        const std::size_t lstart = i == 0 ? 0 : splits2[i - 1];
        const std::size_t lend = i == splits2.size() ? lz77->get().size : splits2[i];
        totalCost2 += BlockSizeAutoType(lz77->get(), lstart, lend);
      }
      if (totalCost2 < totalCost) splits = splits2;
    }

    // Each block written from bit 0, side by side; the parse goes once they are written (a stored
    // block that needs writing again takes its input bytes) rather than wait for every other
    // master block.
    std::vector<ParsedBlock> parsed(splits.size() + 1);
    for (std::size_t i = 0; i < parsed.size(); ++i) {
      parsed[i].lz77 = &lz77->get();
      parsed[i].lstart = i == 0 ? 0 : splits[i - 1];
      parsed[i].lend = i == splits.size() ? lz77->get().size : splits[i];
      parsed[i].final = final && i == splits.size();
    }
    blocks.resize(parsed.size());
    std::atomic<bool> writeFailed = false;
    ForEachSideBySide(blocks.size(), [&](std::size_t i) {
      if (!parsed[i].Write(options, fixedTreeParses, blocks[i])) writeFailed = true;
    });
    failed = writeFailed;
    lz77.reset();
  }
};

// The deflate stream as it grows at the end of `out`, counted in bits.
class BitJoiner {
 public:
  explicit BitJoiner(std::vector<std::uint8_t>& out) : out_(out), base_(out.size()) {}
  unsigned BitInByte() const { return static_cast<unsigned>(bits_ % 8); }

  // Appends a block written from bit 0, shifted to where the stream stands.
  void Append(const BlockBits& block) {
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

  // Appends a block the writer wrote from the stream's own bit in its last byte (BitInByte(), not
  // 0): the block's first byte is that last byte again, its bits below the start zero, and the
  // stream's last byte has nothing at or above the start (Advance drops what a shift leaves
  // beyond the end), so the two are merged. False when that layout doesn't hold.
  bool AppendInPlace(const BlockBits& block) {
    const unsigned start = BitInByte();
    const unsigned used = (1u << start) - 1;
    const unsigned char* data = block.data.get();
    if (start == 0 || block.size == 0 || (data[0] & used) != 0 || (out_.back() & ~used) != 0) {
      return false;
    }
    out_.back() |= data[0];
    out_.insert(out_.end(), data + 1, data + block.size);
    Advance(block.Bits() - start);
    return true;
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
    ForEachSideBySide(count, [&](std::size_t k) {
      try {
        masters[k].Compress(options, in.data(), progress);
      } catch (const std::bad_alloc&) {
        masters[k].failed = true;
      }
    });

    BitJoiner joiner(out);
    for (MasterBlock& master : masters) {
      if (master.failed) return false;
      for (WrittenBlock& block : master.blocks) {
        const unsigned char startBit = static_cast<unsigned char>(joiner.BitInByte());
        if (startBit != 0 && block.stored) {
          // Its padding depends on where it really starts: write it there.
          if (!block.WriteStoredAt(options, startBit) || !joiner.AppendInPlace(block.bits)) {
            return false;
          }
        } else {
          joiner.Append(block.bits);
        }
        block.bits.data.reset();
      }
    }
    progress.Written();
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

std::uint64_t DeflateMemory(std::uint64_t size, bool sideBySide) {
  const std::uint64_t masters = size / ZOPFLI_MASTER_BLOCK_SIZE + 1;
  const std::uint64_t atOnce = sideBySide ? std::min<std::uint64_t>(masters, WorkerCount()) : 1;
  std::uint64_t memory =
      (std::min<std::uint64_t>(size, ZOPFLI_MASTER_BLOCK_SIZE) * kParseBytesPerInputByte +
       kParseBytesPerPart) *
      atOnce;
  // The master blocks' written blocks wait for each other to be joined.
  if (size > ZOPFLI_MASTER_BLOCK_SIZE) {
    memory = SaturatingSum(memory, SaturatingProduct(size, kWrittenBytesPerInputByte));
  }
  return memory;
}

std::string DeflateIdentity() {
  return std::string("Zopfli ") + PELAGOR_ZOPFLI_VERSION + ", logarithm pinned to " +
         PelagorReferenceLogName();
}

std::uint64_t DeflateMemoryOfMany(std::span<const std::uint64_t> sizes, bool sideBySide) {
  if (sizes.empty()) return 0;
  const std::uint64_t largest = *std::max_element(sizes.begin(), sizes.end());
  if (!sideBySide || sizes.size() == 1) return DeflateMemory(largest, sideBySide);
  std::uint64_t masters = 0;
  std::uint64_t written = 0;
  for (std::uint64_t size : sizes) {
    masters = SaturatingSum(masters, size / ZOPFLI_MASTER_BLOCK_SIZE + 1);
    if (size > ZOPFLI_MASTER_BLOCK_SIZE) {
      written = SaturatingSum(written, SaturatingProduct(size, kWrittenBytesPerInputByte));
    }
  }
  const std::uint64_t atOnce = std::min<std::uint64_t>(masters, WorkerCount());
  const std::uint64_t part =
      std::min<std::uint64_t>(largest, ZOPFLI_MASTER_BLOCK_SIZE) * kParseBytesPerInputByte +
      kParseBytesPerPart;
  return SaturatingSum(SaturatingProduct(part, atOnce), written);
}
