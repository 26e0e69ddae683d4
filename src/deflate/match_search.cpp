// The library's longest-match search at every position of a block, walked over lists of positions
// instead of the hash's linked chains.
//
// ZopfliFindLongestMatch follows the hash chain of a position: the earlier positions of the
// window (less than 32768 back) with the same hash value (of the next three bytes), nearest
// first. Once its best length reaches the position's run of one byte (`same`) and the candidate
// it is at has the position's second hash value (which mixes in the run's length), it goes on
// along the second hash's chain from that candidate instead. It looks at 8192 candidates at
// most, and stops at a match as long as its limit. Each candidate that beats the best length so
// far gives the nearest distance of the lengths up to its own (the library's sublen).
//
// Each link of the library's chains is one step of pointer chasing through a 64 KB table. Here
// the positions are kept in lists, one per hash value and in ascending order, so a walk reads
// memory in sequence: the same candidates in the same order, the same comparisons, the same
// stops, so the same matches. The hash values and runs are the library's (ZopfliUpdateHash's).
// Candidates that can't beat the best length are passed over in bulk, told apart by four of their
// bytes and, past the first few, a fingerprint of all their bytes up to it. On the second hash's
// list, most candidates are one byte past those the search one position earlier looked at there,
// and share one byte less with this position than those did with that one: they are passed over
// a run at a time, by what that search found, without looking at their bytes.
#include "deflate/match_search.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "deflate/vector_loops.h"
#include "deflate/zopfli/internals.h"
#include "support/side_by_side.h"

namespace {

constexpr std::size_t kWindow = ZOPFLI_WINDOW_SIZE;
constexpr std::size_t kMaxMatch = ZOPFLI_MAX_MATCH;
constexpr std::size_t kMinMatch = ZOPFLI_MIN_MATCH;
constexpr int kChainHits = ZOPFLI_MAX_CHAIN_HITS;
constexpr std::size_t kHashValues = 1 << 15;  // both hash values are masked to 15 bits
// Fingerprints join the four compared bytes once these start this far into the match.
constexpr std::size_t kFingerprintsFrom = 8;
// Runs of candidates the last search saw are kept where a search's second hash list holds this
// many candidates on average: noise has about one, pictures from ten up.
constexpr double kListsWorthRuns = 8;
// The most positions a search's lists hold besides the window before them: about 18 bytes a
// position, so a long block is searched a piece at a time, each piece's lists gone before the next
// piece's come, rather than hold lists for all of it next to its matches.
constexpr std::size_t kLargestPiece = 1 << 18;

// The library's hash value (hash.c) after `value`, one byte further: the last three bytes, five
// bits apart, in 15 bits.
constexpr std::uint32_t NextHashValue(std::uint32_t value, unsigned char byte) {
  return ((value << 5) ^ byte) & (kHashValues - 1);
}
// The library counts a run of one byte up to this many bytes after its first.
constexpr std::size_t kLongestRun = 0xFFFF;

// The first `limit` bytes of a and b agree up to the returned length; the first `known` agree.
std::size_t CommonLength(const unsigned char* a, const unsigned char* b, std::size_t known,
                         std::size_t limit) {
  std::size_t n = known;
  if constexpr (std::endian::native == std::endian::little) {
    for (; n + 8 <= limit; n += 8) {
      std::uint64_t x;
      std::uint64_t y;
      std::memcpy(&x, a + n, 8);
      std::memcpy(&y, b + n, 8);
      if (x != y) return n + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
    }
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

template <typename T>
T Load(const unsigned char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The positions [lo, to) of one piece of a block, with the library's hash values and runs of one
// byte, sorted into one list per hash value as the search reaches them, and the search itself.
class PieceSearch {
 public:
  PieceSearch(const unsigned char* in, std::size_t lo, std::size_t to, std::size_t inend)
      : base_(in + lo),
        prefix_(std::min(to + kMaxMatch, inend) - lo + 1),
        hash2_(to - lo),
        same_(to - lo),
        list1_(to - lo),
        secondOfList1_(to - lo),
        list2_(to - lo) {
    // The library's hash values and runs (ZopfliWarmupHash at lo, then ZopfliUpdateHash at each
    // position), without the chains it links: they depend on the bytes from the position on (up
    // to inend), not on where the warm-up began.
    std::uint32_t value = in[lo];
    if (lo + 1 < inend) value = NextHashValue(value, in[lo + 1]);
    std::size_t run = 0;
    for (std::size_t i = lo; i < to; ++i) {
      value = NextHashValue(value, i + kMinMatch <= inend ? in[i + kMinMatch - 1] : 0);
      // The run at i is the one at i - 1 less one, extended while the bytes after it are equal.
      run = run > 1 ? run - 1 : 0;
      while (i + run + 1 < inend && in[i] == in[i + run + 1] && run < kLongestRun) ++run;
      same_[i - lo] = static_cast<std::uint16_t>(run);
      hash2_[i - lo] = static_cast<std::uint16_t>(((run - kMinMatch) & 255) ^ value);
    }
    // The prefix fingerprints of every byte a search may compare, and the powers of the base.
    prefix_[0] = 0;
    for (std::size_t i = 0; i + 1 < prefix_.size(); ++i) {
      prefix_[i + 1] = static_cast<std::uint16_t>(prefix_[i] * kFingerprintBase + base_[i]);
    }
    powers_[0] = 1;
    for (std::size_t n = 1; n < powers_.size(); ++n) {
      powers_[n] = (powers_[n - 1] * kFingerprintBase) & 0xFFFF;
    }
    Sort([&](std::uint32_t x) { return Hash1(x); }, start1_, fill1_);
    Sort([&](std::uint32_t x) { return hash2_[x]; }, start2_, fill2_);
    inWindow1_.assign(start1_.begin(), start1_.end() - 1);
    inWindow2_.assign(start2_.begin(), start2_.end() - 1);
    passesSeenRuns_ = SecondListsPerSearch() >= kListsWorthRuns;
    if (passesSeenRuns_) {
      runs2_.resize(to - lo);
      lastKeyRun2_.assign(kHashValues, ~std::uint64_t{0});  // a key no position has: empty lists
    }
    beats_.reserve(kMaxMatch);  // each beat is longer than the last
    lastBeats_.reserve(kMaxMatch);
  }

  // Adds position x (from lo) to its lists: every position before it is in them.
  void Add(std::uint32_t x) {
    const std::uint16_t second = hash2_[x];
    const std::uint32_t placeInList1 = fill1_[Hash1(x)]++;
    list1_[placeInList1] = x;
    secondOfList1_[placeInList1] = second;
    const std::uint32_t place = fill2_[second]++;
    list2_[place] = x;
    if (!passesSeenRuns_) return;
    // The run from the list's last key and run, kept by value, not read back from its place.
    const std::uint32_t key = KeyBefore(x);
    const std::uint64_t last = lastKeyRun2_[second];
    const std::uint64_t below =
        last >> 16 == key ? std::min<std::uint64_t>((last & 0xFFFF) + 1, 0xFFFF) : 0;
    runs2_[place] = static_cast<std::uint16_t>(below);
    lastKeyRun2_[second] = std::uint64_t{key} << 16 | below;
  }

  // The search at x, which may look `limit` bytes ahead (3 to 258): each candidate that beats
  // the best length so far is passed to record(length, distance). Searches come in the order of
  // x, so each list's start in the window only moves forward.
  template <typename Record>
  void Search(std::uint32_t x, std::size_t limit, const Record& record) {
    const unsigned char* scan = base_ + x;
    const std::uint16_t same = same_[x];
    const std::uint16_t second = hash2_[x];
    const std::uint16_t first = Hash1(x);
    Walk walk{.list = list1_.data(),
              .begin = MoveToWindow(x, list1_, fill1_[first], inWindow1_[first]),
              .next = fill1_[first]};
    const bool followsLast = last_.walkedSecondHash && last_.x + 1 == x;
    std::uint32_t switchedAt = 0;
    beats_.clear();
    // On the second hash's list, candidates the last search saw one byte earlier that can't beat
    // the best length are passed over too, without looking at their bytes.
    const SeenCandidates* seen = nullptr;
    std::size_t bestLength = 1;
    while (!walk.Done()) {
      // Candidates that can't change anything are passed over without a branch each.
      const bool mayStillSwitch = !walk.onSecondHash && bestLength >= same;
      walk.Pass(mayStillSwitch
                    ? CandidatesThatChangeNothing<true>(walk, x, bestLength, second, seen)
                    : CandidatesThatChangeNothing<false>(walk, x, bestLength, second, seen));
      if (walk.Done()) break;

      const std::uint32_t candidate = walk.Take();
      const std::size_t distance = x - candidate;
      const unsigned char* match = scan - distance;
      if (scan[bestLength] == match[bestLength]) {
        // Bytes both runs of one byte cover are equal without comparing them.
        std::size_t known = 0;
        if (same > 2 && *scan == *match) {
          known = std::min<std::size_t>({same, same_[candidate], limit});
        }
        const std::size_t length = CommonLength(scan, match, known, limit);
        if (length > bestLength) {
          record(length, distance);
          bestLength = length;
          if (passesSeenRuns_) {
            beats_.push_back(
                {.candidate = candidate, .length = static_cast<std::uint16_t>(length)});
          }
          if (length >= limit) {
            last_.walkedSecondHash = false;
            return;
          }
          if (seen != nullptr) seen_.above = SeenAbove(bestLength);
        }
      }
      // The library's switch to its second hash: once the best length reaches the position's run
      // and the candidate shares the position's second hash value, the walk goes on along the
      // second hash's list from before that candidate, with the candidates it has left.
      if (!walk.onSecondHash && bestLength >= same && hash2_[candidate] == second) {
        walk.onSecondHash = true;
        switchedAt = candidate;
        walk.list = list2_.data();
        walk.begin = MoveToWindow(x, list2_, fill2_[second], inWindow2_[second]);
        walk.next = static_cast<std::uint32_t>(
            std::lower_bound(walk.list + walk.begin, walk.list + fill2_[second], candidate) -
            walk.list);
        if (followsLast && walk.Left() >= SeenCandidates::kShortestRun) {
          seen_ = {.runs = runs2_.data(),
                   .bytes = base_,
                   .hash2 = hash2_.data(),
                   .key = KeyBefore(x),
                   .above = SeenAbove(bestLength),
                   .upTo = last_.switchedAt};
          seen = &seen_;
        }
      }
    }
    // The best length is below the limit, so each candidate seen differs from x right after the
    // bytes it shares with it.
    if (passesSeenRuns_) {
      last_ = {.x = x,
               .walkedSecondHash = walk.onSecondHash,
               .lowest = walk.onSecondHash ? walk.list[walk.next] : 0,
               .switchedAt = switchedAt};
      beats_.swap(lastBeats_);
    }
  }

 private:
  // Where a search stands in the list it walks: the candidates left are list[begin, next), taken
  // from next - 1 down (nearest first), at most `hitsLeft` more of them (the library's limit).
  struct Walk {
    const std::uint32_t* list;
    std::uint32_t begin;
    std::uint32_t next;
    std::uint32_t hitsLeft = kChainHits;
    bool onSecondHash = false;

    bool Done() const { return next == begin || hitsLeft == 0; }
    std::uint32_t Left() const { return std::min(next - begin, hitsLeft); }
    std::uint32_t Take() {
      --hitsLeft;
      return list[--next];
    }
    void Pass(std::uint32_t count) {
      next -= count;
      hitsLeft -= count;
    }
  };

  // The last search where it walked the second hash's list (and its best length stayed below
  // its limit): it saw that list's positions [lowest, switchedAt), each sharing with x no more
  // bytes than the best length once the walk had passed it (lastBeats_). Where such a position c
  // has x's byte, c + 1 shares one byte less with x + 1 (the bytes after differ). A position p of
  // x + 1's list is such a c + 1 where the byte and second hash value before p are the ones before
  // x + 1 and p - 1 is in [lowest, switchedAt).
  struct LastSearch {
    std::uint32_t x = 0;
    bool walkedSecondHash = false;
    std::uint32_t lowest = 0;
    std::uint32_t switchedAt = 0;
  };
  // A candidate that beat the best length, and the length it gave.
  struct Beat {
    std::uint32_t candidate;
    std::uint16_t length;
  };

  // Of the positions p of the second hash's list the last search saw one byte earlier, those
  // above the returned one can't beat `bestLength`: the last search's best length once it had
  // passed p - 1 was at most bestLength + 1.
  std::uint32_t SeenAbove(std::size_t bestLength) const {
    for (const Beat& beat : lastBeats_) {
      if (beat.length > bestLength + 1) return std::max(last_.lowest, beat.candidate + 1);
    }
    return last_.lowest;
  }

  // About how many candidates a search finds on its second hash's list, on average over the
  // piece's positions: a list holds the positions of one value in the window.
  double SecondListsPerSearch() const {
    const auto positions = static_cast<double>(hash2_.size());
    double squares = 0;  // each position meets the others of its value
    for (std::size_t v = 0; v < kHashValues; ++v) {
      const auto count = static_cast<double>(start2_[v + 1] - start2_[v]);
      squares += count * count;
    }
    return positions == 0 ? 0
                          : squares / positions * std::min<double>(positions, kWindow) / positions;
  }

  std::uint32_t KeyBefore(std::uint32_t p) const {
    return SeenCandidates::KeyBefore(base_, hash2_.data(), p);
  }

  // Moves `first`, where a list's positions less than a window before x began for the previous
  // search of that list, on to where they begin for x, and returns it.
  static std::uint32_t MoveToWindow(std::uint32_t x, const std::vector<std::uint32_t>& list,
                                    std::uint32_t end, std::uint32_t& first) {
    while (first < end && x - list[first] >= kWindow) ++first;
    return first;
  }

  // How many of the walk's next candidates (of those it has left) need no more than passing
  // over: each differs from x within the bytes up to `bestLength` that are compared here (so it
  // can't beat it), and, when the walk may still switch, has another second hash value.
  template <bool kMayStillSwitch>
  [[gnu::always_inline]] std::uint32_t CandidatesThatChangeNothing(
      const Walk& walk, std::uint32_t x, std::size_t bestLength, std::uint16_t second,
      const SeenCandidates* seen) const {
    // Four bytes ending at bestLength; two while it is below 3, as x may have no byte 3.
    if (bestLength >= 3) {
      return CandidatesThatDiffer<kMayStillSwitch, std::uint32_t>(walk, x, bestLength - 3, second,
                                                                  seen);
    }
    return CandidatesThatDiffer<kMayStillSwitch, std::uint16_t>(walk, x, bestLength - 1, second,
                                                                seen);
  }

  // The same with the bytes [offset, offset + sizeof(Bytes)) compared, eight candidates at a
  // time, branch-free within each eight; with four bytes, the fingerprints of the bytes up to
  // them too (on data with few byte values, four bytes alone let through many that differ
  // earlier).
  template <bool kMayStillSwitch, typename Bytes>
  std::uint32_t CandidatesThatDiffer(const Walk& walk, std::uint32_t x, std::size_t offset,
                                     std::uint16_t second, const SeenCandidates* seen) const {
    const Bytes wanted = Load<Bytes>(base_ + x + offset);
    // Only where they cover more than the hashed bytes and the four compared.
    Fingerprints prints{.prefix = nullptr, .length = 0, .power = 0, .wanted = 0};
    if (sizeof(Bytes) == 4 && offset >= kFingerprintsFrom) {
      prints = {.prefix = prefix_.data(),
                .length = static_cast<std::uint32_t>(offset + sizeof(Bytes)),
                .power = powers_[offset + sizeof(Bytes)],
                .wanted = 0};
      prints.wanted = prints.Of(x);
    }
    auto eventful = [&](std::uint32_t candidate) -> unsigned {
      unsigned event = Load<Bytes>(base_ + candidate + offset) == wanted;
      if (event != 0 && prints.prefix != nullptr) event = prints.Of(candidate) == prints.wanted;
      if constexpr (kMayStillSwitch) event |= hash2_[candidate] == second;
      return event;
    };
    const std::uint32_t count = walk.Left();
    const std::uint32_t* list = walk.list;
    const std::uint32_t index = walk.next;
    std::uint32_t passed = 0;
    if constexpr (sizeof(Bytes) == 4) {
      // Four bytes at or before the search's own last compared byte: safe to read for every
      // candidate, which lies before x.
      if (passesSixteen_ && count >= 16) {
        passed =
            SixteenCandidatesAvx512(kMayStillSwitch, base_ + offset, prints, secondOfList1_.data(),
                                    list, index, count, wanted, second, seen);
        if (count - passed >= 16) return passed;
      }
    }
    while (passed < count) {
      if (const std::uint32_t run =
              seen != nullptr ? seen->RunFrom(list, index - passed - 1, count - passed) : 0;
          run != 0) {
        passed += run;
      } else if (passed + 8 <= count) {
        const std::uint32_t* next = list + index - passed - 8;  // next[7] is the nearest
        unsigned events = 0;
        for (unsigned k = 0; k < 8; ++k) events |= eventful(next[7 - k]) << k;
        if (events != 0) return passed + static_cast<std::uint32_t>(std::countr_zero(events));
        passed += 8;
      } else {
        if (eventful(list[index - passed - 1])) return passed;
        ++passed;
      }
    }
    return passed;
  }

  // The library's first hash value of x, from its second and its run: the library makes the
  // second as ((same - 3) & 255) ^ first.
  std::uint16_t Hash1(std::uint32_t x) const {
    return static_cast<std::uint16_t>(hash2_[x] ^ ((same_[x] - kMinMatch) & 255));
  }

  // Each value's list gets its room: start[v] is where it begins, fill[v] where it grows.
  template <typename ValueOf>
  void Sort(const ValueOf& valueOf, std::vector<std::uint32_t>& start,
            std::vector<std::uint32_t>& fill) const {
    start.assign(kHashValues + 1, 0);
    for (std::uint32_t x = 0; x < hash2_.size(); ++x) ++start[valueOf(x) + 1];
    for (std::size_t v = 0; v < kHashValues; ++v) start[v + 1] += start[v];
    fill.assign(start.begin(), start.end() - 1);
  }

  const unsigned char* base_;
  std::vector<std::uint16_t> prefix_;  // Fingerprints::prefix over the bytes from base_ on
  std::array<std::uint32_t, kMaxMatch + 1> powers_;  // kFingerprintBase^n
  const bool passesSixteen_ = PassesSixteenCandidates(CurrentVectorCode());
  std::vector<std::uint16_t> hash2_;
  std::vector<std::uint16_t> same_;
  std::vector<std::uint32_t> list1_;
  std::vector<std::uint16_t> secondOfList1_;  // the second hash value of each of list1_'s positions
  std::vector<std::uint32_t> list2_;
  bool passesSeenRuns_ = false;             // whether runs2_ is kept and used
  std::vector<std::uint16_t> runs2_;        // SeenCandidates::runs over list2_
  std::vector<std::uint64_t> lastKeyRun2_;  // per value: its list's last KeyBefore and run
  LastSearch last_;
  SeenCandidates seen_;                   // the search's, once on the second hash's list
  std::vector<Beat> beats_;               // the search's beats, nearest first
  std::vector<Beat> lastBeats_;           // the last search's
  std::vector<std::uint32_t> inWindow1_;  // per value: its first position in the last window
  std::vector<std::uint32_t> inWindow2_;
  std::vector<std::uint32_t> start1_;
  std::vector<std::uint32_t> fill1_;
  std::vector<std::uint32_t> start2_;
  std::vector<std::uint32_t> fill2_;
};

// A block's positions searched in ascending order a piece of at most kLargestPiece at a time, each
// piece's lists holding the window before it and filled up to each position asked for: a search
// looks at most one window back, so the piece's lists give the very matches of a search over the
// whole block, in a few bytes a byte of the piece rather than of the block.
class PiecesInOrder {
 public:
  // Pieces end at `end` at the latest; their searches see the block up to `inend`.
  PiecesInOrder(const unsigned char* in, std::size_t end, std::size_t inend)
      : in_(in), end_(end), inend_(inend) {}

  struct Place {
    PieceSearch& search;
    std::uint32_t x;  // the position's place in it
  };
  // The search whose lists hold the positions from one window before i up to i (not i itself).
  // Asked in ascending order of i, below `end`. Throws std::bad_alloc.
  Place Reach(std::size_t i) {
    if (!search_ || i >= pieceEnd_) {
      search_.reset();  // its memory goes before the next piece's comes
      lo_ = i > kWindow ? i - kWindow : 0;
      pieceEnd_ = std::min(end_, i + kLargestPiece);
      search_ = std::make_unique<PieceSearch>(in_, lo_, pieceEnd_, inend_);
      added_ = 0;
    }
    const auto x = static_cast<std::uint32_t>(i - lo_);
    for (; added_ < x; ++added_) search_->Add(added_);
    return {*search_, x};
  }

 private:
  const unsigned char* in_;
  std::size_t end_;
  std::size_t inend_;
  std::unique_ptr<PieceSearch> search_;
  std::size_t lo_ = 0;        // the piece's window's start
  std::size_t pieceEnd_ = 0;  // the positions searched in it end here
  std::uint32_t added_ = 0;   // the positions from lo_ in its lists
};

// Matches of the block's positions [from, to), appended to `segments` and `distances`, searched a
// piece at a time (PiecesInOrder). first[j + 1] gets the count of `segments` up to j.
void FindMatchesIn(const unsigned char* in, std::size_t instart, std::size_t inend,
                   std::size_t from, std::size_t to, BlockMatches& matches,
                   std::vector<Segment>& segments, std::vector<std::uint16_t>& distances) {
  segments.reserve(to - from);
  distances.reserve(to - from);
  std::size_t i = from;
  // Full: room for the rest of the piece at the rate so far, with an eighth to spare (at least
  // half as much again), rather than doubling: each step is a copy, and a fresh mapping that is
  // faulted in page by page.
  auto grow = [&] {
    const double rate = static_cast<double>(segments.size()) / static_cast<double>(i - from + 1);
    const auto projected = static_cast<std::size_t>(rate * static_cast<double>(to - from) * 1.125);
    const std::size_t room = std::max(projected, segments.size() + segments.size() / 2);
    segments.reserve(room);
    distances.reserve(room);
  };
  // A beaten length covers the lengths after the one it beat; only 3 and more are matches.
  auto record = [&](std::size_t length, std::size_t distance) {
    if (length < kMinMatch) return;
    if (segments.size() == segments.capacity()) grow();
    segments.push_back(
        {static_cast<std::uint16_t>(length),
         static_cast<std::uint16_t>(ZopfliGetDistSymbol(static_cast<int>(distance)))});
    distances.push_back(static_cast<std::uint16_t>(distance));
  };
  PiecesInOrder pieces(in, to, inend);
  for (; i < to; ++i) {
    const auto [search, x] = pieces.Reach(i);
    const std::size_t j = i - instart;
    if (inend - i >= kMinMatch) search.Search(x, std::min(kMaxMatch, inend - i), record);
    matches.first[j + 1] = static_cast<std::uint32_t>(segments.size());
  }
}

// How many shares of a block of `size` bytes FindMatches searches side by side.
std::size_t MatchSearchPieces(std::size_t size) {
  constexpr std::size_t kSmallestPiece = 1 << 16;  // twice the window it warms up on
  return std::max<std::size_t>(1, std::min<std::size_t>(SideBySidePlaces(), size / kSmallestPiece));
}

}  // namespace

void FindMatches(const unsigned char* in, std::size_t instart, std::size_t inend,
                 BlockMatches& matches) {
  const std::size_t size = inend - instart;
  matches.first.assign(size + 1, 0);
  matches.segments.clear();
  matches.distances.clear();
  if (size == 0) return;
  const std::size_t pieces = MatchSearchPieces(size);
  // The first piece's segments go straight to the block's; the others' are joined after them.
  std::vector<std::vector<Segment>> segments(pieces);
  std::vector<std::vector<std::uint16_t>> distances(pieces);
  auto from = [&](std::size_t piece) { return instart + size * piece / pieces; };
  std::atomic<bool> failed = false;
  ForEachSideBySide(pieces, [&](std::size_t piece) {
    try {
      FindMatchesIn(in, instart, inend, from(piece), from(piece + 1), matches,
                    piece == 0 ? matches.segments : segments[piece],
                    piece == 0 ? matches.distances : distances[piece]);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  });
  if (failed) throw std::bad_alloc();
  // The pieces' segments joined, their counts made counts from the block's start.
  std::size_t total = 0;
  for (const auto& piece : segments) total += piece.size();
  matches.segments.reserve(matches.segments.size() + total);
  matches.distances.reserve(matches.distances.size() + total);
  for (std::size_t piece = 1; piece < pieces; ++piece) {
    const auto base = static_cast<std::uint32_t>(matches.segments.size());
    for (std::size_t j = from(piece) - instart; j < from(piece + 1) - instart; ++j) {
      matches.first[j + 1] += base;
    }
    matches.segments.insert(matches.segments.end(), segments[piece].begin(), segments[piece].end());
    matches.distances.insert(matches.distances.end(), distances[piece].begin(),
                             distances[piece].end());
    std::vector<Segment>().swap(segments[piece]);
    std::vector<std::uint16_t>().swap(distances[piece]);
  }
}

MatchesView MatchesOfBlock(const unsigned char* in, std::size_t instart, std::size_t inend,
                           const StretchMatches* stretch, BlockMatches& own) {
  if (stretch == nullptr) {
    FindMatches(in, instart, inend, own);
    return own;
  }
  // From here on the block's search may differ from the stretch's.
  const std::size_t again =
      inend == stretch->end ? inend : inend - std::min(kMaxMatch, inend - instart);
  FindMatches(in, again, inend, own);
  MatchesView::Part head = MatchesView::PartOf(stretch->matches);
  head.first += instart - stretch->start;
  return MatchesView(head, again - instart, MatchesView::PartOf(own));
}
