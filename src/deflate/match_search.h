// The matches of every position of a block, as the library's longest-match search
// (ZopfliFindLongestMatch, without its cache) finds them there, found once per block for every
// run of the optimal parse.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Lengths up to `end` (from the previous segment's end + 1) are nearest at one distance.
struct Segment {
  std::uint16_t end;
  std::uint16_t distanceSymbol;
};

struct BlockMatches {
  std::vector<std::uint32_t> first;      // position j's segments: [first[j], first[j + 1])
  std::vector<Segment> segments;         // walked by every run of the optimal parse
  std::vector<std::uint16_t> distances;  // one per segment

  // The length the library's search returns at j, when it is at least 3 (0 otherwise).
  std::size_t LongestMatch(std::size_t j) const {
    return first[j] == first[j + 1] ? 0 : segments[first[j + 1] - 1].end;
  }
  // The distance of that length.
  unsigned short LongestDistance(std::size_t j) const {
    return first[j] == first[j + 1] ? 0 : distances[first[j + 1] - 1];
  }
  // The nearest distance of `length` at j: the library's sublen[length].
  unsigned short DistanceFor(std::size_t j, std::size_t length) const {
    for (std::uint32_t s = first[j]; s < first[j + 1]; ++s) {
      if (segments[s].end >= length) return distances[s];
    }
    return 0;
  }
};

// Finds the matches of every position of the block [instart, inend) of `in`, as the library's
// search gives them with a hash warmed up the library's way for the block and the search limited
// to the block's end. Large blocks are searched in pieces side by side, and a share too large for
// one piece's lists a piece at a time. Throws std::bad_alloc.
void FindMatches(const unsigned char* in, std::size_t instart, std::size_t inend,
                 BlockMatches& matches);
// How many shares of a block of `size` bytes FindMatches searches side by side.
std::size_t MatchSearchPieces(std::size_t size);

// The longest match the library's search finds at a position of a block that ends at `inend`,
// wherever the block begins (its hash values don't depend on it, and no search reaches back past
// the window): FindMatches' LongestMatch and LongestDistance, but searched only at the positions
// asked for. For a parse that looks at a few positions of a long block (the greedy parse skips
// those a match covers).
class LongestMatches {
 public:
  LongestMatches(const unsigned char* in, std::size_t inend);
  LongestMatches(const LongestMatches&) = delete;
  LongestMatches& operator=(const LongestMatches&) = delete;
  ~LongestMatches();

  struct Match {
    std::size_t length;       // 3 or more; 0 when there is no match
    unsigned short distance;  // 0 when there is no match
  };
  // The match at position i of `in`, asked in ascending order of i, each below inend. Throws
  // std::bad_alloc.
  Match At(std::size_t i);

 private:
  class Search;
  std::unique_ptr<Search> search_;
};
