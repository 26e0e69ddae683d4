// The matches of every position of a block, as the library's longest-match search
// (ZopfliFindLongestMatch, without its cache) finds them there, found once per master block for
// the first split's greedy parse and every run of its blocks' optimal parses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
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
};

// A block's matches as the parses read them: the positions before `split` from one search's
// arrays (head), the rest from another's (tail), each indexed from its own first position.
class MatchesView {
 public:
  struct Part {
    const std::uint32_t* first;
    const Segment* segments;
    const std::uint16_t* distances;
  };

  // A block's own matches, all of them (implicit: a block's search is its view).
  MatchesView(const BlockMatches& own)
      : head_(PartOf(own)), tail_(head_), split_(std::numeric_limits<std::size_t>::max()) {}
  MatchesView(Part head, std::size_t split, Part tail) : head_(head), tail_(tail), split_(split) {}

  static Part PartOf(const BlockMatches& matches) {
    return {matches.first.data(), matches.segments.data(), matches.distances.data()};
  }

  const Part& Head() const { return head_; }
  const Part& Tail() const { return tail_; }
  std::size_t Split() const { return split_; }

  // The length the library's search returns at j, when it is at least 3 (0 otherwise).
  std::size_t LongestMatch(std::size_t j) const {
    const Place at = PlaceOf(j);
    return at.begin == at.end ? 0 : at.part.segments[at.end - 1].end;
  }
  // The distance of that length.
  unsigned short LongestDistance(std::size_t j) const {
    const Place at = PlaceOf(j);
    return at.begin == at.end ? 0 : at.part.distances[at.end - 1];
  }
  // The nearest distance of `length` at j: the library's sublen[length].
  unsigned short DistanceFor(std::size_t j, std::size_t length) const {
    const Place at = PlaceOf(j);
    for (std::uint32_t s = at.begin; s < at.end; ++s) {
      if (at.part.segments[s].end >= length) return at.part.distances[s];
    }
    return 0;
  }

 private:
  struct Place {
    const Part& part;
    std::uint32_t begin;  // position j's segments in it: [begin, end)
    std::uint32_t end;
  };
  Place PlaceOf(std::size_t j) const {
    const Part& part = j < split_ ? head_ : tail_;
    const std::size_t k = j < split_ ? j : j - split_;
    return {part, part.first[k], part.first[k + 1]};
  }

  Part head_;
  Part tail_;
  std::size_t split_;
};

// Finds the matches of every position of the block [instart, inend) of `in`, as the library's
// search gives them with a hash warmed up the library's way for the block and the search limited
// to the block's end. Large blocks are searched in pieces side by side, and a share too large for
// one piece's lists a piece at a time. Throws std::bad_alloc.
void FindMatches(const unsigned char* in, std::size_t instart, std::size_t inend,
                 BlockMatches& matches);

// A stretch of the input whose matches were found once (FindMatches) for every block cut from it.
struct StretchMatches {
  const BlockMatches& matches;
  std::size_t start;
  std::size_t end;
};

// The matches of the block [instart, inend), which lies in `stretch`: the stretch's own but for
// the block's last 258 bytes, searched again into `own`. Wherever the block begins, its search
// finds the stretch's matches everywhere else (the hash values and runs of one byte at a position
// depend on the bytes from there on, and no search reaches back past the window): the block's end
// limits only searches less than 258 bytes before it; and the runs it counts (the library's
// `same`) are shorter only in a run that goes on past the end, where they are 258 or more before
// the last 258 bytes, so a search there neither switches to its second hash (which mixes the count
// in: that takes a best length as long, the most it finds) nor finds another length by skipping
// the run's bytes. Without a stretch, the whole block is searched into `own`. Throws
// std::bad_alloc.
MatchesView MatchesOfBlock(const unsigned char* in, std::size_t instart, std::size_t inend,
                           const StretchMatches* stretch, BlockMatches& own);
