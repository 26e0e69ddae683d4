// Inputs for the deflate and its pieces that reach the library's special paths: picture data,
// noise (stored blocks), runs of one byte, distances beyond the longest-match cache, and hash
// chains longer than the search follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <zopfli/zopfli.h>

#include "tests/png_builder.h"

namespace deflate_inputs {

using testpng::Bytes;

testpng::ImageFormat Format(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                            std::uint8_t colourType, std::uint8_t interlace = 0);
// Filtered scanlines of a picture of `format`, cut to `size` bytes when given.
Bytes Picture(testpng::ImageFormat format, std::uint32_t seed, std::size_t size = 0);
// RGB scanlines of `size` bytes.
Bytes Picture(std::size_t size, std::uint32_t seed);
Bytes Noise(std::size_t size, std::uint32_t seed);
void Append(Bytes& to, const Bytes& more);
// Each master block opens with incompressible bytes (stored blocks) and ends with a picture, so
// every master block after the first starts inside a byte with a stored block.
Bytes NoiseOpeningEachMasterBlock();
// Runs of one byte, short and far longer than 2 * 258 (where the parse takes its shortcut), among
// picture data, one at the very start and one at the very end.
Bytes RunsOfOneByte();
// Strings whose nearest match gets one byte longer at each of a dozen farther distances: the
// nearest distance changes 12 times along the lengths of one position, more than the library's
// longest-match cache holds (8 segments), so it searches again there in every iteration.
Bytes DistancesBeyondTheCache();
// Two-byte tokens, 0 then 1 or 2 at random: about 8192 positions of one hash value in every
// window, none matching far, so many searches stop at the library's 8192 candidates.
Bytes ChainsLongerThanTheSearch(std::size_t size, std::uint32_t seed);
// A string whose only long match is the 8192nd candidate of its search (the last one the library
// looks at), behind 8191 three-byte decoys; then, a window later, the same with the long match the
// 8193rd.
Bytes LongMatchAtTheSearchLimit();
// A string starting with a run of three bytes, behind 2100 runs of six that the first hash value
// can't tell from it (8400 candidates) but the second can (2100): only the library's switch to
// the second hash reaches the string's earlier copy.
Bytes LongMatchOnlyTheSecondHashReaches();
// Searches that switch to the second hash at a candidate that beats nothing: "Aaa" has the first
// hash value of "aaa" (the value keeps only the low bits of the first byte), so a string starting
// "aaa" meets 8200 of them, and switches at the first that also has its second hash value; in the
// other, where the best length equals the string's run, at a run 256 bytes longer (the second
// value keeps only the low 8 bits of a run's length).
Bytes SwitchAtACandidateThatBeatsNothing();
Bytes SwitchWhenTheBestLengthEqualsTheRun();
// Searches one byte apart on the second hash's lists, where the second search finds 257 bytes
// and then 258 one byte past a candidate the first search saw: in one, the first search stops at
// that candidate, as long as its limit; in the other, the candidates the first saw have another
// first byte (but its hash values), so shared nothing with it.
Bytes SearchOneByteAfterAMatchAtTheLimit();
Bytes SearchOneByteAfterCandidatesWithAnotherByte();
// The same where the run of candidates the first search saw stops right above the longest match
// of the second, which has another byte before it; the first search saw one more candidate below.
Bytes SearchOneByteAfterARunOfSeenCandidates();
// Strings repeated exactly one window back (too far to match) and one byte less (the farthest
// match there is).
Bytes MatchesAtTheWindowsEdge();

struct NamedInput {
  std::string name;
  Bytes (*make)();
  int iterations =
      15;  // fewer for the large inputs, to keep the suites quick; any value must match
};
void PrintTo(const NamedInput& input, std::ostream* os);

// The inputs whose deflate must be the oracle's bytes: on Linux against Debian's libzopfli, and
// under Wine against hashes of that library's output made when the Windows program is built.
const std::vector<NamedInput>& OracleTable();
// The library's default options with `iterations` iterations, as the table's inputs are deflated.
ZopfliOptions OptionsWithIterations(int iterations);

}  // namespace deflate_inputs
