// The bridge's length-limited code lengths must be the library's, for every histogram: the
// oracle is ZopfliLengthLimitedCodeLengths of Debian's libzopfli (zopfli_oracle.h), given the same
// counts. Histograms of every shape the deflate meets and some it never does: random, skewed (long
// codes, the limit reached), ties of every kind (the library's order among equal counts is by
// symbol), all equal, one or two symbols, none, the largest counts and alphabets (where the
// bridge hands over to the library's own code), and the histograms of real parses.
#include "deflate/zopfli/code_lengths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "deflate/greedy_parse.h"
#include "deflate/zopfli/handles.h"
#include "tests/deflate_inputs.h"
#include "tests/zopfli_oracle.h"

namespace {

using Histogram = std::vector<std::size_t>;
using Generator = std::function<Histogram(std::mt19937_64&, int n)>;

struct Alphabet {
  int n;
  int maxbits;
};

// The deflate's own alphabets (code-length codes, distances, literals/lengths) and other limits.
constexpr Alphabet kAlphabets[] = {{19, 7}, {30, 15}, {32, 15},  {286, 15}, {288, 15}, {19, 5},
                                   {40, 6}, {100, 9}, {288, 10}, {288, 9},  {12, 4},   {8, 3},
                                   {5, 2},  {3, 2},   {4, 1},    {512, 15}};

struct Case {
  std::string name;
  Generator histogram;
  int histogramsPerAlphabet = 300;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::string Show(const Histogram& counts) {
  std::ostringstream text;
  for (const std::size_t count : counts) text << count << ' ';
  return text.str();
}

// Ours and the library's lengths and return values, compared.
void ExpectLibrarysLengths(const Histogram& counts, int maxbits) {
  const int n = static_cast<int>(counts.size());
  std::vector<unsigned> ours(counts.size() + 1, 77);  // one more: nothing is written past n
  std::vector<unsigned> library(counts.size() + 1, 77);
  const int ourResult = PelagorLengthLimitedCodeLengths(counts.data(), n, maxbits, ours.data());
  const int libraryResult =
      OracleLengthLimitedCodeLengths(counts.data(), n, maxbits, library.data());
  ASSERT_EQ(ourResult, libraryResult) << "maxbits " << maxbits << ": " << Show(counts);
  ASSERT_EQ(ours, library) << "maxbits " << maxbits << ": " << Show(counts);
}

// Zero for a share of the symbols (about one in `zeroEvery`), else `count()`.
Histogram Sparse(std::mt19937_64& rng, int n, unsigned zeroEvery,
                 const std::function<std::size_t()>& count) {
  Histogram counts(static_cast<std::size_t>(n));
  for (std::size_t& c : counts) c = zeroEvery != 0 && rng() % zeroEvery == 0 ? 0 : count();
  return counts;
}

class CodeLengths : public testing::TestWithParam<Case> {};

}  // namespace

TEST_P(CodeLengths, EqualTheLibrarysForEveryAlphabet) {
  std::mt19937_64 rng(std::hash<std::string>()(GetParam().name));
  for (const Alphabet& alphabet : kAlphabets) {
    for (int i = 0; i < GetParam().histogramsPerAlphabet; ++i) {
      ExpectLibrarysLengths(GetParam().histogram(rng, alphabet.n), alphabet.maxbits);
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Histograms, CodeLengths,
    testing::Values(
        Case{.name = "RandomSmallCounts",
             .histogram = [](std::mt19937_64& rng,
                             int n) { return Sparse(rng, n, 3, [&] { return rng() % 20 + 1; }); }},
        Case{.name = "RandomLargeCounts",
             .histogram =
                 [](std::mt19937_64& rng, int n) {
                   return Sparse(rng, n, 5, [&] { return rng() % 1000000 + 1; });
                 }},
        // Counts falling off geometrically: many lengths beyond the limit before it is applied.
        Case{.name = "Skewed",
             .histogram =
                 [](std::mt19937_64& rng, int n) {
                   const unsigned shift = static_cast<unsigned>(rng() % 21) + 1;
                   return Sparse(rng, n, 4, [&] { return (std::size_t{1} << (rng() % shift)); });
                 }},
        Case{.name = "Fibonacci",
             .histogram =
                 [](std::mt19937_64& rng, int n) {
                   Histogram counts(static_cast<std::size_t>(n));
                   std::size_t a = 1;
                   std::size_t b = 1;
                   for (std::size_t& c : counts) {
                     c = a;
                     const std::size_t next = a + b < (1u << 21) ? a + b : 1;
                     a = b;
                     b = next;
                   }
                   std::shuffle(counts.begin(), counts.end(), rng);
                   return counts;
                 }},
        // Few distinct counts, so nearly every comparison is a tie.
        Case{.name = "Ties",
             .histogram =
                 [](std::mt19937_64& rng, int n) {
                   const std::size_t values[] = {0, 1, 2, 3, rng() % 50 + 1};
                   return Sparse(rng, n, 0, [&] { return values[rng() % 5]; });
                 }},
        Case{.name = "TiesOfPairs",
             .histogram =
                 [](std::mt19937_64& rng, int n) {
                   // Counts that equal the sum of two lighter ones (a package ties a leaf).
                   const std::size_t values[] = {1, 2, 4, 8, 3, 6, 12};
                   return Sparse(rng, n, 6, [&] { return values[rng() % 7]; });
                 }},
        Case{.name = "AllEqual",
             .histogram =
                 [](std::mt19937_64& rng, int n) {
                   const std::size_t value = rng() % 3 == 0 ? 1 : rng() % 100000 + 1;
                   return Histogram(static_cast<std::size_t>(n), value);
                 },
             .histogramsPerAlphabet = 20},
        Case{.name = "OneSymbol",
             .histogram =
                 [](std::mt19937_64& rng, int n) {
                   Histogram counts(static_cast<std::size_t>(n));
                   counts[rng() % counts.size()] = rng() % 1000 + 1;
                   return counts;
                 },
             .histogramsPerAlphabet = 20},
        Case{.name = "TwoOrThreeSymbols",
             .histogram =
                 [](std::mt19937_64& rng, int n) {
                   Histogram counts(static_cast<std::size_t>(n));
                   const int used = 2 + static_cast<int>(rng() % 2);
                   for (int i = 0; i < used; ++i) counts[rng() % counts.size()] = rng() % 9 + 1;
                   return counts;
                 },
             .histogramsPerAlphabet = 50},
        Case{.name = "Zeros",
             .histogram = [](std::mt19937_64&, int n) { return Histogram(std::size_t(n)); },
             .histogramsPerAlphabet = 1},
        // Around the largest count the bridge sorts itself (2^22 - 1), and far beyond it, up to
        // the library's own error (2^55).
        Case{.name = "LargestCounts",
             .histogram =
                 [](std::mt19937_64& rng, int n) {
                   const std::size_t values[] = {(1u << 22) - 2,
                                                 (1u << 22) - 1,
                                                 1u << 22,
                                                 (1u << 22) + 1,
                                                 std::size_t{1} << 31,
                                                 std::size_t{1} << 40,
                                                 (std::size_t{1} << 55) - 1,
                                                 std::size_t{1} << 55,
                                                 1,
                                                 rng() % 1000 + 1};
                   const std::size_t kinds = rng() % 2 == 0 ? 2 : 10;  // mostly the fast path
                   return Sparse(rng, n, 3, [&] { return values[rng() % kinds]; });
                 },
             .histogramsPerAlphabet = 50},
        // Beyond the alphabets the bridge keeps to itself, and limits outside 1 to 15.
        Case{.name = "LargeAlphabetsAndLimits",
             .histogram =
                 [](std::mt19937_64& rng, int) {
                   const int n = 513 + static_cast<int>(rng() % 100);
                   return Sparse(rng, n, 3, [&] { return rng() % 1000 + 1; });
                 },
             .histogramsPerAlphabet = 5}),
    [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Every histogram of six symbols with counts up to five, under every limit a code of six can meet
// and deflate's own: every way ties can fall, and every code that just fits its limit or just
// doesn't (where the lengths of Huffman's algorithm must give way to the package-merge's).
TEST(CodeLengthsOfEveryHistogram, EqualTheLibrarys) {
  constexpr std::size_t kTop = 5;
  Histogram counts(6, 0);
  for (;;) {
    for (const int maxbits : {2, 3, 4, 5, 7, 15}) {
      ExpectLibrarysLengths(counts, maxbits);
      if (HasFatalFailure()) return;
    }
    std::size_t i = 0;
    for (; i < counts.size() && counts[i] == kTop; ++i) counts[i] = 0;
    if (i == counts.size()) break;
    ++counts[i];
  }
}

// Limits outside what the library's lists hold are the library's own business.
TEST(CodeLengthsOutsideTheLimits, EqualTheLibrarys) {
  std::mt19937_64 rng(5);
  for (const int maxbits : {0, 16, 20}) {
    for (const int n : {1, 2, 19, 288}) {
      ExpectLibrarysLengths(Sparse(rng, n, 3, [&] { return rng() % 100 + 1; }), maxbits);
    }
  }
}

// The histograms of real parses: literal/length and distance counts of many ranges of the greedy
// parse of each input the deflate tests use.
TEST(CodeLengthsOfParses, EqualTheLibrarys) {
  using namespace deflate_inputs;
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  const Bytes inputs[] = {Picture(Format(300, 200, 8, 2), 41), Picture(Format(400, 300, 4, 3), 42),
                          Noise(20000, 43), RunsOfOneByte(), DistancesBeyondTheCache()};
  std::mt19937_64 rng(6);
  for (const Bytes& in : inputs) {
    LZ77Store store(in.data());
    GreedyParse(options, in.data(), 0, in.size(), store.get());
    const std::size_t symbols = store.get().size;
    ASSERT_GT(symbols, 10u);
    for (int i = 0; i < 200; ++i) {
      const std::size_t a = rng() % symbols;
      const std::size_t b = rng() % symbols;
      Histogram ll(ZOPFLI_NUM_LL);
      Histogram d(ZOPFLI_NUM_D);
      ZopfliLZ77GetHistogram(&store.get(), std::min(a, b), std::max(a, b) + 1, ll.data(), d.data());
      ExpectLibrarysLengths(ll, 15);
      ExpectLibrarysLengths(d, 15);
      if (HasFatalFailure()) return;
    }
  }
}
