// The library's length-limited code lengths (Katajainen, Moffat and Turpin's boundary
// package-merge as katajainen.c runs it), step for step over nodes held by index in memory that
// each thread keeps; or, where no code comes out longer than the limit, by Huffman's algorithm,
// which then gives the same lengths in a fraction of the time.
//
// The library sorts the used symbols by count with qsort, each key the count shifted left by 9
// bits with the symbol's index below, compared by their difference cast to int. Below 2^22 every
// key is under 2^31, so that difference has the true sign, the keys are all different and any sort
// gives the one ascending order, the stable order of counts: that order is sorted here directly.
// A count at or above 2^22 (more than a master block can hold) or an alphabet of more than 512
// symbols would make the library's order depend on its sort's own steps, so such a histogram is
// given to the library's function itself, as is a limit outside 1 to 15 bits (deflate's codes
// use 7 and 15).
#include "deflate/zopfli/code_lengths.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

extern "C" {
#include <zopfli/katajainen.h>
}

namespace {

constexpr int kIndexBits = 9;                                // the symbol's index under its count
constexpr std::size_t kLargestSortedCount = (1u << 22) - 1;  // keys stay below 2^31
constexpr int kLargestAlphabet = 1 << kIndexBits;
constexpr int kLongestCode = 15;  // the lists the library's extraction can hold
constexpr std::int32_t kNone = -1;
// Up to this many keys (the code-length code's 19 symbols, the distances' 30, a small block's
// literals), a comparison sort takes fewer steps than a radix pass over 256 digits; the keys are
// all different, so both give the one order.
constexpr int kSortedByComparison = 48;
// The recent results kept for small and large alphabets (about 420 and 400 KB a thread).
constexpr int kSmallAlphabet = 32;
constexpr std::size_t kSmallEntries = 1024;
constexpr std::size_t kLargeEntries = 64;

// A chain of the package-merge (the library's Node without its weight): the leaves it counts (or,
// for a leaf, the symbol) and the chain before it in the list below, by index. Chains are only
// written while the lists grow; the lengths are read from them at the end.
struct Node {
  std::int32_t tail;
  std::int32_t count;
};

// One run of the algorithm: the sorted leaves, the node pool and, for each list, what the library
// reads of its two lookahead chains (their weights, and the last one's index, count and tail),
// held here so that a step reads nothing back from the pool.
class PackageMerge {
 public:
  // `weights` and `symbols` are the used symbols from lightest to heaviest, at least three.
  // `nodes` has room for maxbits * 2 * numsymbols nodes, the library's pool.
  PackageMerge(const std::uint64_t* weights, const std::int32_t* symbols, int numsymbols,
               int maxbits, Node* nodes)
      : weights_(weights), symbols_(symbols), numsymbols_(numsymbols), nodes_(nodes) {
    // InitLists: every list starts with the two lightest leaves.
    nodes_[0] = {kNone, 1};
    nodes_[1] = {kNone, 2};
    next_ = 2;
    for (int i = 0; i < maxbits; ++i) lists_[i] = {weights_[0], weights_[1], 1, 2, kNone};
  }

  void Run(int maxbits, unsigned* bitlengths) {
    // 2 * numsymbols - 2 chains in the last list, two of them made at the start.
    const int runs = 2 * numsymbols_ - 4;
    for (int i = 0; i < runs - 1; ++i) Boundary(maxbits - 1);
    BoundaryFinal(maxbits - 1);
    Extract(lists_[maxbits - 1].last, bitlengths);
  }

 private:
  struct List {
    std::uint64_t weight0, weight1;  // the lookahead chains' weights
    std::int32_t last;               // the second lookahead chain, its leaves and its tail
    std::int32_t lastCount;
    std::int32_t lastTail;
  };

  // BoundaryPM: a new chain at the end of list `index`, a leaf or a package of the two lookahead
  // chains of the list below (which then gets two new ones).
  void Boundary(int index) {
    List& list = lists_[index];
    const std::int32_t lastcount = list.lastCount;
    if (index == 0) {
      if (lastcount >= numsymbols_) return;
      const std::int32_t newchain = next_++;
      nodes_[newchain] = {kNone, lastcount + 1};
      list.weight0 = list.weight1;
      list.weight1 = weights_[lastcount];
      list.last = newchain;
      list.lastCount = lastcount + 1;
      return;
    }
    const std::int32_t newchain = next_++;
    list.weight0 = list.weight1;
    list.last = newchain;
    const List& below = lists_[index - 1];
    const std::uint64_t sum = below.weight0 + below.weight1;
    if (lastcount < numsymbols_ && sum > weights_[lastcount]) {
      nodes_[newchain] = {list.lastTail, lastcount + 1};
      list.weight1 = weights_[lastcount];
      list.lastCount = lastcount + 1;
    } else {
      nodes_[newchain] = {below.last, lastcount};
      list.weight1 = sum;
      list.lastTail = below.last;
      Boundary(index - 1);
      Boundary(index - 1);
    }
  }

  // BoundaryPMFinal: the last chain of the last list, made without its weight.
  void BoundaryFinal(int index) {
    List& list = lists_[index];
    const List& below = lists_[index - 1];
    const std::int32_t lastcount = list.lastCount;
    const std::uint64_t sum = below.weight0 + below.weight1;
    if (lastcount < numsymbols_ && sum > weights_[lastcount]) {
      list.last = next_;
      nodes_[next_] = {list.lastTail, lastcount + 1};
    } else {
      nodes_[list.last].tail = below.last;
    }
  }

  // ExtractBitLengths: the chain counts the leaves active in each list, the lightest getting the
  // longest codes.
  void Extract(std::int32_t chain, unsigned* bitlengths) const {
    int counts[16] = {0};
    unsigned end = 16;
    unsigned ptr = 15;
    unsigned value = 1;
    for (std::int32_t node = chain; node != kNone; node = nodes_[node].tail) {
      counts[--end] = nodes_[node].count;
    }
    int val = counts[15];
    while (ptr >= end) {
      for (; val > counts[ptr - 1]; --val) bitlengths[symbols_[val - 1]] = value;
      --ptr;
      ++value;
    }
  }

  const std::uint64_t* weights_;
  const std::int32_t* symbols_;
  int numsymbols_;
  Node* nodes_;
  std::int32_t next_ = 0;
  List lists_[16] = {};
};

// Huffman's algorithm over the same leaves: the lengths when no code is longer than `maxbits`,
// else false (and `bitlengths` untouched). Where the limit does not bind, the package-merge is
// Huffman's algorithm: each list's packages are the pairs Huffman merges, one level deeper, and
// the merge of leaves and packages is the order in which Huffman takes its two lightest nodes.
// The ties go the same way when the leaves come in the same order and a merged node goes before
// a leaf of equal weight (BoundaryPM takes a leaf only when it is lighter than the package). So
// the lengths are the library's, found in one pass instead of one per list. Checked against the
// library's function: by the tests (tests/code_lengths_test.cpp: every histogram of six symbols
// with counts up to five under every limit, and the random and real ones), and, when this was
// written, on every histogram of up to ten symbols with small counts and every limit from 2 to
// 15 bits (700 million) and on 4 million random ones with long codes and many ties.
bool HuffmanWithinLimit(const std::uint64_t* weights, const std::int32_t* symbols, int numsymbols,
                        int maxbits, unsigned* bitlengths) {
  // Nodes 0 to numsymbols - 1 are the leaves, then the merged nodes in the order made; a node's
  // parent is made after it.
  constexpr int kNodes = 2 * kLargestAlphabet - 1;
  std::uint64_t weight[kNodes];
  std::int16_t parent[kNodes];
  std::uint16_t depth[kNodes];
  std::copy_n(weights, numsymbols, weight);
  const int nodes = 2 * numsymbols - 1;
  int leaf = 0;
  int merged = numsymbols;
  const auto lightest = [&](int made) {
    return leaf < numsymbols && (merged == made || weight[leaf] < weight[merged]) ? leaf++
                                                                                  : merged++;
  };
  for (int made = numsymbols; made < nodes; ++made) {
    const int first = lightest(made);
    const int second = lightest(made);
    weight[made] = weight[first] + weight[second];
    parent[first] = parent[second] = static_cast<std::int16_t>(made);
  }
  depth[nodes - 1] = 0;
  for (int node = nodes - 2; node >= 0; --node) {
    depth[node] = static_cast<std::uint16_t>(depth[parent[node]] + 1);
  }
  if (*std::max_element(depth, depth + numsymbols) > maxbits) return false;
  for (int i = 0; i < numsymbols; ++i) bitlengths[symbols[i]] = depth[i];
  return true;
}

}  // namespace

namespace {

// The `count` keys of `keys` in ascending order, in `keys` or in `spare`: a few by comparison, more
// by count, eight bits at a time from the lowest, each pass keeping the order the pass before left
// (keys come in symbol order, so equal counts stay in symbol order: the keys' own order). A pass
// where every count has the same digit moves nothing and is left out.
const std::uint64_t* SortedKeys(std::uint64_t* keys, std::uint64_t* spare, int count,
                                std::size_t largest) {
  if (count <= kSortedByComparison) {
    std::sort(keys, keys + count);
    return keys;
  }
  for (unsigned shift = kIndexBits; (largest >> (shift - kIndexBits)) != 0; shift += 8) {
    const auto digit = [shift](std::uint64_t key) { return (key >> shift) & 255; };
    std::uint32_t start[256 + 1] = {};
    for (int i = 0; i < count; ++i) ++start[digit(keys[i]) + 1];
    if (start[digit(keys[0]) + 1] == static_cast<std::uint32_t>(count)) continue;
    for (int d = 0; d < 256; ++d) start[d + 1] += start[d];
    for (int i = 0; i < count; ++i) spare[start[digit(keys[i])]++] = keys[i];
    std::swap(keys, spare);
  }
  return keys;
}

// The lengths of the histogram frequencies[0, n) (at most kLargestAlphabet symbols, maxbits 1 to
// 15), computed.
int Compute(const size_t* frequencies, int n, int maxbits, unsigned* bitlengths) {
  std::array<std::uint64_t, kLargestAlphabet> keys;
  int numsymbols = 0;
  std::size_t largest = 0;
  // Without a branch on which counts are zero: each key is written, and kept when its count isn't.
  for (int i = 0; i < n; ++i) {
    bitlengths[i] = 0;
    const std::size_t count = frequencies[i];
    keys[numsymbols] = (std::uint64_t{count} << kIndexBits) | static_cast<unsigned>(i);
    numsymbols += count != 0;
    largest = std::max<std::size_t>(largest, count);
  }
  if (largest > kLargestSortedCount) {
    return ZopfliLengthLimitedCodeLengths(frequencies, n, maxbits, bitlengths);
  }
  // The library's special cases, in its order.
  if ((1 << maxbits) < numsymbols) return 1;
  if (numsymbols <= 2) {
    for (int i = 0; i < numsymbols; ++i) ++bitlengths[keys[i] & (kLargestAlphabet - 1)];
    return 0;
  }
  std::array<std::uint64_t, kLargestAlphabet> spare;
  const std::uint64_t* sorted = SortedKeys(keys.data(), spare.data(), numsymbols, largest);
  std::array<std::uint64_t, kLargestAlphabet> weights;
  std::array<std::int32_t, kLargestAlphabet> symbols;
  for (int i = 0; i < numsymbols; ++i) {
    weights[i] = sorted[i] >> kIndexBits;
    symbols[i] = static_cast<std::int32_t>(sorted[i] & (kLargestAlphabet - 1));
  }
  if (HuffmanWithinLimit(weights.data(), symbols.data(), numsymbols, maxbits, bitlengths)) {
    return 0;
  }
  maxbits = std::min(maxbits, numsymbols - 1);
  // The node pool, kept by each thread at the largest size it has needed.
  thread_local std::vector<Node> pool;
  const std::size_t nodes =
      static_cast<std::size_t>(maxbits) * 2 * static_cast<std::size_t>(numsymbols);
  if (pool.size() < nodes) {
    // Called from the library's C code: no exception may leave. Without the memory, the library's
    // own function does the work.
    try {
      pool.resize(nodes);
    } catch (const std::bad_alloc&) {
      return ZopfliLengthLimitedCodeLengths(frequencies, n, maxbits, bitlengths);
    }
  }
  PackageMerge merge(weights.data(), symbols.data(), numsymbols, maxbits, pool.data());
  merge.Run(maxbits, bitlengths);
  return 0;
}

// The last results of a thread for alphabets of up to `kAlphabet` symbols, by a hash of the
// histogram: the block-size function meets the same histogram again and again (its counts before
// and after the run-length tuning are often equal, the splitter prices the same ranges in every
// round, and the trees of neighbouring ranges often need the same code-length code).
template <int kAlphabet, std::size_t kEntries>
class RecentResults {
 public:
  // The lengths of a histogram met before, copied to `bitlengths`; false when it wasn't met.
  bool Find(std::uint64_t hash, const size_t* frequencies, int n, int maxbits, unsigned* bitlengths,
            int& result) const {
    const Entry& entry = entries_[hash % kEntries];
    if (entry.hash != hash || entry.n != n || entry.maxbits != maxbits ||
        !std::equal(frequencies, frequencies + n, entry.counts.begin())) {
      return false;
    }
    std::copy_n(entry.lengths.begin(), n, bitlengths);
    result = entry.result;
    return true;
  }

  void Keep(std::uint64_t hash, const size_t* frequencies, int n, int maxbits,
            const unsigned* bitlengths, int result) {
    Entry& entry = entries_[hash % kEntries];
    entry.hash = hash;
    entry.n = n;
    entry.maxbits = maxbits;
    entry.result = result;
    std::copy_n(frequencies, n, entry.counts.begin());
    std::copy_n(bitlengths, n, entry.lengths.begin());
  }

 private:
  struct Entry {
    std::uint64_t hash = 0;
    int n = -1;  // none yet
    int maxbits = 0;
    int result = 0;
    std::array<std::size_t, kAlphabet> counts;
    std::array<unsigned, kAlphabet> lengths;
  };
  std::array<Entry, kEntries> entries_;
};

// Four lanes, so that the multiplications of a long histogram do not wait on each other.
std::uint64_t Hash(const size_t* frequencies, int n, int maxbits) {
  constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15u;
  std::uint64_t lanes[4] = {
      static_cast<std::uint64_t>(n) * 31 + static_cast<std::uint64_t>(maxbits), 1, 2, 3};
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    for (int lane = 0; lane < 4; ++lane) lanes[lane] = (lanes[lane] ^ frequencies[i + lane]) * kOdd;
  }
  for (; i < n; ++i) lanes[0] = (lanes[0] ^ frequencies[i]) * kOdd;
  std::uint64_t hash = lanes[0];
  for (int lane = 1; lane < 4; ++lane) hash = (hash ^ (lanes[lane] >> 17)) * kOdd + lanes[lane];
  return hash ^ (hash >> 29);
}

// Each thread's results, found from one call to the next; null when they could not be allocated.
template <int kAlphabet, std::size_t kEntries>
RecentResults<kAlphabet, kEntries>* ThreadsRecentResults() {
  thread_local const std::unique_ptr<RecentResults<kAlphabet, kEntries>> recent(
      new (std::nothrow) RecentResults<kAlphabet, kEntries>);
  return recent.get();
}

template <int kAlphabet, std::size_t kEntries>
int RecentOrComputed(const size_t* frequencies, int n, int maxbits, unsigned* bitlengths) {
  RecentResults<kAlphabet, kEntries>* recent = ThreadsRecentResults<kAlphabet, kEntries>();
  if (recent == nullptr) return Compute(frequencies, n, maxbits, bitlengths);
  const std::uint64_t hash = Hash(frequencies, n, maxbits);
  int result = 0;
  if (recent->Find(hash, frequencies, n, maxbits, bitlengths, result)) return result;
  result = Compute(frequencies, n, maxbits, bitlengths);
  recent->Keep(hash, frequencies, n, maxbits, bitlengths, result);
  return result;
}

}  // namespace

int PelagorLengthLimitedCodeLengths(const size_t* frequencies, int n, int maxbits,
                                    unsigned* bitlengths) {
  if (n > kLargestAlphabet || maxbits < 1 || maxbits > kLongestCode) {
    return ZopfliLengthLimitedCodeLengths(frequencies, n, maxbits, bitlengths);
  }
  // The code-length code's 19 symbols and the distances' 30 apart from the literals and lengths:
  // small entries, so many more of them for the same memory.
  if (n <= kSmallAlphabet) {
    return RecentOrComputed<kSmallAlphabet, kSmallEntries>(frequencies, n, maxbits, bitlengths);
  }
  return RecentOrComputed<kLargestAlphabet, kLargeEntries>(frequencies, n, maxbits, bitlengths);
}

void PelagorCalculateBitLengths(const size_t* count, size_t n, int maxbits, unsigned* bitlengths) {
  PelagorLengthLimitedCodeLengths(count, static_cast<int>(n), maxbits, bitlengths);
}
