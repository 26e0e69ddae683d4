// The library's block sizes, with the tree's size counted for all eight run-length choices in one
// pass. Everything else is the library's arithmetic in the library's order (deflate.c:
// GetDynamicLengths, TryOptimizeHuffmanForRle, ZopfliCalculateBlockSize and ...AutoType), on
// size_t and double as there, so every size is the same double.
#include "deflate/block_size.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "deflate/zopfli/code_lengths.h"

namespace {

constexpr int kOptions = 8;  // bit 0: code 16 (repeat the last length), 1: 17, 2: 18 (zeros)
constexpr int kCodeLengthCodes = 19;

using CodeLengthCounts = std::array<std::size_t, kCodeLengthCodes>;

// Counts the codes EncodeTree writes for `count` lengths `symbol` in a row, as it counts them
// with the run-length codes `option` allows.
void CountRun(unsigned symbol, unsigned count, int option, CodeLengthCounts& counts) {
  const bool use16 = option & 1, use17 = option & 2, use18 = option & 4;
  // Without a code for this run, EncodeTree looks at one length at a time.
  if (!(use16 || (symbol == 0 && (use17 || use18)))) {
    counts[symbol] += count;
    return;
  }
  if (symbol == 0 && count >= 3) {
    if (use18) {
      for (; count >= 11; count -= std::min(count, 138u)) ++counts[18];
    }
    if (use17) {
      for (; count >= 3; count -= std::min(count, 10u)) ++counts[17];
    }
  }
  if (use16 && count >= 4) {
    --count;  // the first is written as it is
    ++counts[symbol];
    for (; count >= 3; count -= std::min(count, 6u)) ++counts[16];
  }
  counts[symbol] += count;
}

// EncodeTree's size for one option, from its counts of code-length codes.
std::size_t EncodedSize(const CodeLengthCounts& counts) {
  static constexpr unsigned kOrder[kCodeLengthCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                        11, 4,  12, 3, 13, 2, 14, 1, 15};
  unsigned lengths[kCodeLengthCodes];
  PelagorCalculateBitLengths(counts.data(), kCodeLengthCodes, 7, lengths);
  unsigned hclen = 15;
  while (hclen > 0 && counts[kOrder[hclen + 4 - 1]] == 0) --hclen;
  std::size_t size = 14 + (hclen + 4) * 3;
  for (int i = 0; i < kCodeLengthCodes; ++i) size += lengths[i] * counts[i];
  return size + counts[16] * 2 + counts[17] * 3 + counts[18] * 7;
}

// GetDynamicLengths and TryOptimizeHuffmanForRle: the code lengths of the range, as counted and
// as reshaped for run-length coding, whichever gives fewer bits with its tree.
double DynamicLengths(const ZopfliLZ77Store& lz77, std::size_t lstart, std::size_t lend) {
  std::size_t llCounts[ZOPFLI_NUM_LL];
  std::size_t dCounts[ZOPFLI_NUM_D];
  unsigned llLengths[ZOPFLI_NUM_LL];
  unsigned dLengths[ZOPFLI_NUM_D];
  ZopfliLZ77GetHistogram(&lz77, lstart, lend, llCounts, dCounts);
  llCounts[256] = 1;  // the end of the block
  PelagorCalculateBitLengths(llCounts, ZOPFLI_NUM_LL, 15, llLengths);
  PelagorCalculateBitLengths(dCounts, ZOPFLI_NUM_D, 15, dLengths);
  PelagorPatchDistanceCodes(dLengths);
  const double treeSize = static_cast<double>(TreeSize(llLengths, dLengths));
  const double dataSize = static_cast<double>(PelagorBlockSymbolSizeGivenCounts(
      llCounts, dCounts, llLengths, dLengths, &lz77, lstart, lend));

  std::size_t llCounts2[ZOPFLI_NUM_LL];
  std::size_t dCounts2[ZOPFLI_NUM_D];
  unsigned llLengths2[ZOPFLI_NUM_LL];
  unsigned dLengths2[ZOPFLI_NUM_D];
  std::memcpy(llCounts2, llCounts, sizeof llCounts2);
  std::memcpy(dCounts2, dCounts, sizeof dCounts2);
  OptimizeHuffmanForRle(ZOPFLI_NUM_LL, llCounts2);
  OptimizeHuffmanForRle(ZOPFLI_NUM_D, dCounts2);
  PelagorCalculateBitLengths(llCounts2, ZOPFLI_NUM_LL, 15, llLengths2);
  PelagorCalculateBitLengths(dCounts2, ZOPFLI_NUM_D, 15, dLengths2);
  PelagorPatchDistanceCodes(dLengths2);
  const double treeSize2 = static_cast<double>(TreeSize(llLengths2, dLengths2));
  const double dataSize2 = static_cast<double>(PelagorBlockSymbolSizeGivenCounts(
      llCounts, dCounts, llLengths2, dLengths2, &lz77, lstart, lend));
  return treeSize2 + dataSize2 < treeSize + dataSize ? treeSize2 + dataSize2 : treeSize + dataSize;
}

// The codes a run of equal lengths adds, counted as CountRun counts them: the lengths written as
// they are, and the repeat codes 16, 17 and 18.
struct RunCodes {
  std::uint16_t written, codes16, codes17, codes18;
};

// CountRun's codes for every run length the tree can have (286 literal/length codes and 30
// distance codes in one sequence): for a run of a nonzero length, without and with code 16; for
// a run of zeros, under each option.
struct RunTable {
  static constexpr unsigned kLongestRun = ZOPFLI_NUM_LL - 2 + ZOPFLI_NUM_D - 2;
  RunCodes nonzero[kLongestRun + 1][2];
  RunCodes zeros[kLongestRun + 1][kOptions];

  RunTable() {
    const auto codes = [](unsigned symbol, unsigned count, int option) {
      CodeLengthCounts counts{};
      CountRun(symbol, count, option, counts);
      return RunCodes{
          static_cast<std::uint16_t>(counts[symbol]), static_cast<std::uint16_t>(counts[16]),
          static_cast<std::uint16_t>(counts[17]), static_cast<std::uint16_t>(counts[18])};
    };
    for (unsigned count = 0; count <= kLongestRun; ++count) {
      for (int use16 = 0; use16 < 2; ++use16) nonzero[count][use16] = codes(1, count, use16);
      for (int option = 0; option < kOptions; ++option) {
        zeros[count][option] = codes(0, count, option);
      }
    }
  }
};

}  // namespace

std::size_t TreeSize(const unsigned* ll_lengths, const unsigned* d_lengths) {
  static const RunTable table;
  // The lengths EncodeTree writes: literal/length codes up to the last used length code (at
  // least 257), then distance codes up to the last used one (at least 1), as one sequence.
  unsigned hlit = 29, hdist = 29;
  while (hlit > 0 && ll_lengths[257 + hlit - 1] == 0) --hlit;
  while (hdist > 0 && d_lengths[1 + hdist - 1] == 0) --hdist;
  const unsigned literals = hlit + 257, total = literals + hdist + 1;
  unsigned char lengths[RunTable::kLongestRun];
  for (unsigned i = 0; i < literals; ++i) lengths[i] = static_cast<unsigned char>(ll_lengths[i]);
  for (unsigned i = literals; i < total; ++i) {
    lengths[i] = static_cast<unsigned char>(d_lengths[i - literals]);
  }
  // Runs of a nonzero length count the same under the options with code 16 and under those
  // without; runs of zeros differ under each.
  std::array<CodeLengthCounts, 2> nonzero{};
  std::array<CodeLengthCounts, kOptions> zeros{};
  for (unsigned i = 0; i < total;) {
    const unsigned symbol = lengths[i];
    unsigned run = 1;
    while (i + run < total && lengths[i + run] == symbol) ++run;
    if (symbol != 0) {
      for (int use16 = 0; use16 < 2; ++use16) {
        const RunCodes& codes = table.nonzero[run][use16];
        nonzero[use16][symbol] += codes.written;
        nonzero[use16][16] += codes.codes16;
      }
    } else {
      for (int option = 0; option < kOptions; ++option) {
        const RunCodes& codes = table.zeros[run][option];
        zeros[option][0] += codes.written;
        zeros[option][16] += codes.codes16;
        zeros[option][17] += codes.codes17;
        zeros[option][18] += codes.codes18;
      }
    }
    i += run;
  }
  std::array<CodeLengthCounts, kOptions> counts;
  for (int option = 0; option < kOptions; ++option) {
    for (int code = 0; code < kCodeLengthCodes; ++code) {
      counts[option][code] = nonzero[option & 1][code] + zeros[option][code];
    }
  }
  std::size_t best = 0;
  for (int option = 0; option < kOptions; ++option) {
    // Options that count the same codes (no run they differ on) have the same size.
    if (std::find(counts.begin(), counts.begin() + option, counts[option]) !=
        counts.begin() + option) {
      continue;
    }
    const std::size_t size = EncodedSize(counts[option]);
    if (best == 0 || size < best) best = size;
  }
  return best;
}

double BlockSize(const ZopfliLZ77Store& lz77, std::size_t lstart, std::size_t lend, int btype) {
  if (btype == 0) {
    const std::size_t length = ZopfliLZ77GetByteRange(&lz77, lstart, lend);
    const std::size_t rem = length % 65535;
    const std::size_t blocks = length / 65535 + (rem ? 1 : 0);
    // Each stored block has a header of 5 bytes.
    return static_cast<double>(blocks * 5 * 8 + length * 8);
  }
  double result = 3;  // BFINAL and BTYPE
  if (btype == 1) {
    unsigned llLengths[ZOPFLI_NUM_LL];
    unsigned dLengths[ZOPFLI_NUM_D];
    PelagorFixedTree(llLengths, dLengths);
    result += static_cast<double>(PelagorBlockSymbolSize(llLengths, dLengths, &lz77, lstart, lend));
  } else {
    result += DynamicLengths(lz77, lstart, lend);
  }
  return result;
}

double BlockSizeAutoType(const ZopfliLZ77Store& lz77, std::size_t lstart, std::size_t lend) {
  const double stored = BlockSize(lz77, lstart, lend, 0);
  // The library prices the fixed tree only while the whole store is small.
  const double fixed = lz77.size > 1000 ? stored : BlockSize(lz77, lstart, lend, 1);
  const double dynamic = BlockSize(lz77, lstart, lend, 2);
  return stored < fixed && stored < dynamic ? stored : (fixed < dynamic ? fixed : dynamic);
}
