// Inputs for the deflate and its parts (see deflate_inputs.h).
#include "tests/deflate_inputs.h"

#include <algorithm>
#include <ostream>
#include <random>

#include "deflate/zopfli/internals.h"

namespace deflate_inputs {

constexpr std::size_t kMaster = ZOPFLI_MASTER_BLOCK_SIZE;

testpng::ImageFormat Format(std::uint32_t width, std::uint32_t height, std::uint8_t bitDepth,
                            std::uint8_t colourType, std::uint8_t interlace) {
  return {.width = width,
          .height = height,
          .bitDepth = bitDepth,
          .colourType = colourType,
          .interlace = interlace};
}

Bytes Picture(testpng::ImageFormat format, std::uint32_t seed, std::size_t size) {
  Bytes raw = testpng::RawImageData(format, seed);
  if (size != 0) raw.resize(size);
  return raw;
}

Bytes Picture(std::size_t size, std::uint32_t seed) {
  const std::uint32_t height = static_cast<std::uint32_t>(size / 3001 + 1);
  return Picture(Format(1000, height, 8, 2), seed, size);
}

Bytes Noise(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

void Append(Bytes& to, const Bytes& more) {
  to.insert(to.end(), more.begin(), more.end());
}

Bytes NoiseOpeningEachMasterBlock() {
  Bytes bytes;
  for (std::uint32_t k = 0; k < 3; ++k) {
    const Bytes noise = Noise(kMaster * 2 / 5, 11 + k);
    Append(bytes, noise);
    Append(bytes, Picture(kMaster - noise.size(), 5 + k));
  }
  return bytes;
}

Bytes RunsOfOneByte() {
  Bytes bytes(3000, 0);
  const std::size_t runs[] = {5000, 517, 518, 700, 70000, 259, 1200};
  std::uint32_t seed = 1;
  for (const std::size_t run : runs) {
    Append(bytes, Picture(4000, seed));
    bytes.insert(bytes.end(), run, static_cast<std::uint8_t>(seed * 37));
    ++seed;
  }
  bytes.insert(bytes.end(), 2000, 0xff);
  return bytes;
}

Bytes DistancesBeyondTheCache() {
  std::mt19937 random(7);
  Bytes bytes;
  for (int repeat = 0; repeat < 300; ++repeat) {
    Bytes target(24);
    for (std::uint8_t& byte : target) byte = static_cast<std::uint8_t>(random());
    Append(bytes, target);
    Append(bytes, Noise(30, random()));
    for (std::size_t length = 14; length >= 3; --length) {
      bytes.insert(bytes.end(), target.begin(), target.begin() + length);
      bytes.push_back(static_cast<std::uint8_t>(target[length] ^ 0x55));
      Append(bytes, Noise(5, random()));
    }
    Append(bytes, target);
  }
  return bytes;
}

Bytes ChainsLongerThanTheSearch(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes;
  while (bytes.size() < size) {
    bytes.push_back(0);
    bytes.push_back(static_cast<std::uint8_t>(1 + random() % 2));
  }
  return bytes;
}

Bytes LongMatchAtTheSearchLimit() {
  Bytes bytes;
  for (const std::size_t decoys : {8191, 8192}) {
    const Bytes target = Noise(300, static_cast<std::uint32_t>(decoys));
    Append(bytes, target);
    // Each decoy starts like the target and matches it for 3 bytes: the next decoy (or the
    // target) follows with the target's first byte where the target has its fourth.
    for (std::size_t k = 0; k < decoys; ++k)
      bytes.insert(bytes.end(), target.begin(), target.begin() + 3);
    Append(bytes, target);
    Append(bytes, Noise(ZOPFLI_WINDOW_SIZE, 99));
  }
  return bytes;
}

Bytes LongMatchOnlyTheSecondHashReaches() {
  Bytes target = {'a', 'a', 'a'};
  Append(target, Noise(300, 17));
  Bytes bytes = target;
  for (int run = 0; run < 2100; ++run) {
    bytes.insert(bytes.end(), 6, 'a');
    bytes.push_back('b');
  }
  Append(bytes, target);
  return bytes;
}

namespace {

void AppendText(Bytes& to, const char* text, int times = 1) {
  for (int i = 0; i < times; ++i) {
    for (const char* c = text; *c != 0; ++c) to.push_back(static_cast<std::uint8_t>(*c));
  }
}

}  // namespace

Bytes SwitchAtACandidateThatBeatsNothing() {
  const Bytes tail = Noise(300, 31);
  Bytes bytes = Noise(100, 30);
  AppendText(bytes, "aaaX");
  Append(bytes, tail);
  AppendText(bytes, "Z");
  AppendText(bytes, "Aaa", 8200);
  AppendText(bytes, "ZaaaYQaaaaX");
  Append(bytes, tail);
  return bytes;
}

Bytes SwitchWhenTheBestLengthEqualsTheRun() {
  const Bytes tail = Noise(300, 33);
  Bytes bytes = Noise(100, 32);
  bytes.insert(bytes.end(), 257, 'a');
  AppendText(bytes, "X");
  Append(bytes, tail);
  AppendText(bytes, "Z");
  AppendText(bytes, "aaaab", 4100);
  AppendText(bytes, "AaaZ");
  bytes.insert(bytes.end(), 256, 'a');
  AppendText(bytes, "NQ");
  bytes.insert(bytes.end(), 257, 'a');
  AppendText(bytes, "X");
  Append(bytes, tail);
  return bytes;
}

namespace {

// The string the searches one byte apart begin on: no run at its start, and bytes the short
// copies of it don't have after their second and third.
Bytes SearchedString() {
  Bytes string = Noise(400, 34);
  string[0] = 'S';
  string[1] = 'T';
  string[2] = 'q';
  string[3] = 'v';
  string[257] = 'r';
  return string;
}

// Appends 100 bytes of noise, `first`, the string's first `length` bytes and `last` (unless 0).
void AppendCopy(Bytes& to, const Bytes& string, char first, std::size_t length, char last = 0) {
  Append(to, Noise(100, static_cast<std::uint32_t>(to.size())));
  to.push_back(static_cast<unsigned char>(first));
  to.insert(to.end(), string.begin(), string.begin() + static_cast<std::ptrdiff_t>(length));
  if (last != 0) to.push_back(static_cast<unsigned char>(last));
}

// Both open with a long run of one byte: lists of the second hash long enough, on average, for a
// search to pass over what the search before it saw. Short copies of the string after `first` come
// next, which the first search sees last on the second hash's list, then a whole one: with it, a
// run of candidates of the second search that the first saw one byte earlier. The first search
// switches at a copy whose next byte the second search doesn't meet, and the second search at a
// copy behind which the run is its nearest.
Bytes SearchesOneByteApart(char first) {
  const Bytes string = SearchedString();
  Bytes bytes(40000, 'z');
  for (int copy = 0; copy < 20; ++copy) AppendCopy(bytes, string, first, 3, 'w');
  AppendCopy(bytes, string, first, string.size());
  AppendCopy(bytes, string, 'a', 2, 'Q');         // where the first search switches
  AppendCopy(bytes, string, 'b', 257, 'R');       // where the second search switches, nearer
  AppendCopy(bytes, string, 'a', string.size());  // the two searches
  return bytes;
}

}  // namespace

Bytes SearchOneByteAfterAMatchAtTheLimit() {
  return SearchesOneByteApart('a');
}

Bytes SearchOneByteAfterCandidatesWithAnotherByte() {
  // "A" has the first hash value of "a" (the value keeps only the low bits of the first byte).
  return SearchesOneByteApart('A');
}

Bytes SearchOneByteAfterARunOfSeenCandidates() {
  const Bytes string = SearchedString();
  Bytes bytes(40000, 'z');
  AppendCopy(bytes, string, 'a', 3, 'w');  // where the first search stops, at the list's start
  AppendCopy(bytes, string, 'c', string.size());  // the longest match, not in its lists
  for (int copy = 0; copy < 20; ++copy) AppendCopy(bytes, string, 'a', 3, 'w');
  AppendCopy(bytes, string, 'a', 2, 'Q');         // where the first search switches
  AppendCopy(bytes, string, 'b', 257, 'R');       // where the second search switches, nearer
  AppendCopy(bytes, string, 'a', string.size());  // the two searches
  return bytes;
}

Bytes MatchesAtTheWindowsEdge() {
  Bytes bytes = Noise(3 * ZOPFLI_WINDOW_SIZE, 23);
  for (const std::size_t at : {1000, 5000}) {
    const std::size_t back = at == 1000 ? ZOPFLI_WINDOW_SIZE : ZOPFLI_WINDOW_SIZE - 1;
    std::copy(bytes.begin() + at, bytes.begin() + at + 300, bytes.begin() + at + back);
  }
  return bytes;
}

void PrintTo(const NamedInput& input, std::ostream* os) {
  *os << input.name;
}

ZopfliOptions OptionsWithIterations(int iterations) {
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  options.numiterations = iterations;
  return options;
}

const std::vector<NamedInput>& OracleTable() {
  constexpr std::size_t kMaster = ZOPFLI_MASTER_BLOCK_SIZE;
  static const std::vector<NamedInput> table = {
      NamedInput{.name = "Empty", .make = [] { return Bytes{}; }},
      NamedInput{.name = "OneByte", .make = [] { return Bytes{42}; }},
      NamedInput{.name = "SmallPicture", .make = [] { return Picture(30000, 1); }},
      NamedInput{.name = "OneMasterBlockLessOne",
                 .make = [] { return Picture(kMaster - 1, 2); },
                 .iterations = 1},
      NamedInput{.name = "ExactlyOneMasterBlock",
                 .make = [] { return Picture(kMaster, 2); },
                 .iterations = 1},
      NamedInput{.name = "OneMasterBlockAndOneByte",
                 .make = [] { return Picture(kMaster + 1, 2); },
                 .iterations = 1},
      NamedInput{.name = "TwoMasterBlocksLessOne",
                 .make = [] { return Picture(2 * kMaster - 1, 3); },
                 .iterations = 1},
      NamedInput{.name = "ExactlyTwoMasterBlocks",
                 .make = [] { return Picture(2 * kMaster, 3); },
                 .iterations = 1},
      NamedInput{.name = "TwoMasterBlocksAndOneByte",
                 .make = [] { return Picture(2 * kMaster + 1, 3); },
                 .iterations = 1},
      NamedInput{.name = "NoiseSpanningSeveralMasterBlocks",
                 .make = [] { return Noise(kMaster * 2 + 200000, 4); },
                 .iterations = 1},
      NamedInput{.name = "NoiseOpeningEachMasterBlock",
                 .make = NoiseOpeningEachMasterBlock,
                 .iterations = 1},
      NamedInput{.name = "SmallNoise", .make = [] { return Noise(5000, 9); }},
      NamedInput{.name = "RunsOfOneByte", .make = RunsOfOneByte},
      NamedInput{.name = "OneLongRun", .make = [] { return Bytes(300000, 7); }},
      NamedInput{.name = "DistancesBeyondTheCache", .make = DistancesBeyondTheCache},
      NamedInput{.name = "LongMatchAtTheSearchLimit", .make = LongMatchAtTheSearchLimit},
      NamedInput{.name = "Grey", .make = [] { return Picture(Format(300, 200, 8, 0), 21); }},
      NamedInput{.name = "Rgb", .make = [] { return Picture(Format(200, 150, 8, 2), 22); }},
      NamedInput{.name = "Palette", .make = [] { return Picture(Format(400, 300, 4, 3), 23); }},
      NamedInput{.name = "GreyAlpha", .make = [] { return Picture(Format(200, 150, 8, 4), 24); }},
      NamedInput{.name = "Rgba16Adam7",
                 .make = [] { return Picture(Format(100, 90, 16, 6, 1), 25); }}};
  return table;
}

}  // namespace deflate_inputs
