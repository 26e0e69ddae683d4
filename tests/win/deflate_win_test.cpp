// The Windows program writes the bytes Debian's libzopfli writes on Linux. Its cost model takes
// the pinned logarithm, glibc's FMA log (checked over every integer it can ask against the
// committed hashes, glibc_log_hashes.inc), its entropy costs are libzopfli's, and its deflate of
// the test table hashes as libzopfli's output did on the Linux machine that built it
// (libzopfli_hashes.inc), in every vector code the processor runs. Also, against the
// source-built library here: picture data with noise in the middle, so that blocks run side by
// side and a stored block is joined inside a byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "deflate/deflate.h"
#include "deflate/vector_code.h"
#include "deflate/zopfli/glibc_log_hashes.inc"
#include "deflate/zopfli/reference_log.h"
#include "libzopfli_hashes.inc"
#include "reference/log_ranges.h"
#include "reference/value_hash.h"
#include "tests/deflate_inputs.h"
#include "tests/png_builder.h"
#include "tests/zopfli_oracle.h"

namespace {

// Chunk hashes of `log` over every integer the cost model can take, on all hardware threads.
template <typename Log>
std::vector<std::uint64_t> ChunkHashes(Log log) {
  std::vector<std::uint64_t> hashes(log_ranges::kChunkCount);
  std::atomic<std::uint32_t> next = 0;
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
    threads.emplace_back([&] {
      for (std::uint32_t chunk; (chunk = next++) < log_ranges::kChunkCount;) {
        ValueHash hash;
        for (std::uint32_t n = log_ranges::ChunkFirst(chunk); n <= log_ranges::ChunkLast(chunk);
             ++n) {
          hash.Add(log(static_cast<double>(n)));
        }
        hashes[chunk] = hash.Value();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return hashes;
}

std::vector<std::uint32_t> ChunksThatDiffer(const std::vector<std::uint64_t>& hashes) {
  std::vector<std::uint32_t> differ;
  for (std::uint32_t chunk = 0; chunk < hashes.size(); ++chunk) {
    if (hashes[chunk] != kGlibcLogChunkHashes[chunk]) differ.push_back(chunk);
  }
  return differ;
}

constexpr std::pair<VectorCode, const char*> kVectorCodes[] = {
    {VectorCode::kBaseline, "baseline x86-64"},
    {VectorCode::kAvx2, "AVX2"},
    {VectorCode::kAvx512, "AVX-512"}};

}  // namespace

TEST(GlibcLogOnWindows, EqualsGlibcOnEveryIntegerTheCostModelTakes) {
  static_assert(std::size(kGlibcLogChunkHashes) == log_ranges::kChunkCount);
  const std::vector<std::uint32_t> differ = ChunksThatDiffer(ChunkHashes(PelagorReferenceLog));
  for (std::uint32_t chunk : differ) {
    ADD_FAILURE() << "log differs from " << kGlibcLogReference << " within "
                  << log_ranges::ChunkFirst(chunk) << ".." << log_ranges::ChunkLast(chunk);
  }
  // What the check is worth: MinGW's own log fails it.
  const std::size_t mingwDiffers =
      ChunksThatDiffer(ChunkHashes([](double x) { return std::log(x); })).size();
  std::printf(
      "1..%u checked against %s: %zu of %u chunks differ; with MinGW's own "
      "log, %zu would\n",
      PELAGOR_LARGEST_LOG_ARGUMENT, kGlibcLogReference, differ.size(), log_ranges::kChunkCount,
      mingwDiffers);
}

TEST(GlibcLogOnWindows, LibraryEntropyEqualsLibzopfliOnLinux) {
  EXPECT_EQ(log_ranges::HashOfEntropies(OracleEntropy), kLibzopfliEntropyHash);
}

class LibzopfliOnLinux : public testing::TestWithParam<deflate_inputs::NamedInput> {};

// Every vector code this processor runs, not only the widest: most Windows processors run one
// of the narrower loops.
TEST_P(LibzopfliOnLinux, DeflateHashesTheSameInEveryVectorCode) {
  const deflate_inputs::NamedInput& input = GetParam();
  const auto reference = std::find_if(std::begin(kLibzopfliDeflates), std::end(kLibzopfliDeflates),
                                      [&](const auto& entry) { return input.name == entry.name; });
  ASSERT_NE(reference, std::end(kLibzopfliDeflates)) << "not hashed on Linux";
  const testpng::Bytes in = input.make();
  for (const auto& [code, name] : kVectorCodes) {
    if (!UseVectorCode(code)) continue;
    SCOPED_TRACE(name);
    testpng::Bytes out;
    ASSERT_TRUE(
        DeflateWithZopfli(deflate_inputs::OptionsWithIterations(input.iterations), in, out));
    ValueHash hash;
    hash.Add(out);
    EXPECT_EQ(out.size(), reference->size);
    EXPECT_EQ(hash.Value(), reference->hash);
  }
  ASSERT_TRUE(UseVectorCode(WidestVectorCode()));
}

// Names, in the test's output, each vector code the table above ran in.
TEST(LibzopfliOnLinux, ReportsTheVectorCodesItRan) {
  std::string ran;
  for (const auto& [code, name] : kVectorCodes) {
    if (UseVectorCode(code)) ran += std::string(ran.empty() ? "" : ", ") + name;
  }
  ASSERT_TRUE(UseVectorCode(WidestVectorCode()));
  std::printf("[ vector codes ] the deflate table ran in: %s\n", ran.c_str());
  EXPECT_FALSE(ran.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, LibzopfliOnLinux, testing::ValuesIn(deflate_inputs::OracleTable()),
                         [](const auto& info) { return info.param.name; });

TEST(ZopfliDeflateOnWindows, MatchesZopfliCompress) {
  using testpng::Bytes;
  const testpng::ImageFormat format = {
      .width = 300, .height = 200, .bitDepth = 8, .colourType = 2, .interlace = 0};
  Bytes in = testpng::RawImageData(format, 3);
  std::mt19937 random(5);
  for (int i = 0; i < 40000; ++i) in.push_back(static_cast<std::uint8_t>(random()));
  const Bytes more = testpng::RawImageData(format, 4);
  in.insert(in.end(), more.begin(), more.end());

  Bytes out;
  ASSERT_TRUE(DeflateWithZopfli(deflate_inputs::OptionsWithIterations(3), in, out));
  EXPECT_TRUE(out == OracleDeflate(deflate_inputs::OptionsWithIterations(3), in));
}
