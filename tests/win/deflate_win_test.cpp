// The Windows program writes the bytes Debian's libzopfli writes on Linux. Its cost model takes
// glibc's logarithms (checked over every integer it can ask), its entropy costs are libzopfli's,
// and its deflate of the test table hashes as libzopfli's output did on the Linux machine that
// built it (libzopfli_hashes.inc, glibc_log_hashes.inc). Also, against the source-built library
// here: picture data with noise in the middle, so that blocks run side by side and a stored block
// is joined inside a byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "deflate/deflate.h"
#include "deflate/zopfli/reference_log.h"
#include "glibc_log_hashes.inc"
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

}  // namespace

TEST(GlibcLogOnWindows, EqualsGlibcOnEveryIntegerTheCostModelTakes) {
  static_assert(std::size(kGlibcLogChunkHashes) == log_ranges::kChunkCount);
  const std::vector<std::uint32_t> differ = ChunksThatDiffer(ChunkHashes(PelagorReferenceLog));
  for (std::uint32_t chunk : differ) {
    ADD_FAILURE() << "log differs from glibc's (" << kGlibcLogVersion << ") within "
                  << log_ranges::ChunkFirst(chunk) << ".." << log_ranges::ChunkLast(chunk);
  }
  // What the check is worth: MinGW's own log fails it.
  const std::size_t mingwDiffers =
      ChunksThatDiffer(ChunkHashes([](double x) { return std::log(x); })).size();
  std::printf(
      "1..%u checked against glibc's %s log: %zu of %u chunks differ; with MinGW's own "
      "log, %zu would\n",
      PELAGOR_LARGEST_LOG_ARGUMENT, kGlibcLogVersion, differ.size(), log_ranges::kChunkCount,
      mingwDiffers);
}

TEST(GlibcLogOnWindows, LibraryEntropyEqualsLibzopfliOnLinux) {
  EXPECT_EQ(log_ranges::HashOfEntropies(OracleEntropy), kLibzopfliEntropyHash);
}

class LibzopfliOnLinux : public testing::TestWithParam<deflate_inputs::NamedInput> {};

TEST_P(LibzopfliOnLinux, DeflateHashesTheSame) {
  const deflate_inputs::NamedInput& input = GetParam();
  const auto reference = std::find_if(std::begin(kLibzopfliDeflates), std::end(kLibzopfliDeflates),
                                      [&](const auto& entry) { return input.name == entry.name; });
  ASSERT_NE(reference, std::end(kLibzopfliDeflates)) << "not hashed on Linux";
  testpng::Bytes out;
  ASSERT_TRUE(DeflateWithZopfli(deflate_inputs::OptionsWithIterations(input.iterations),
                                input.make(), out));
  ValueHash hash;
  hash.Add(out);
  EXPECT_EQ(out.size(), reference->size);
  EXPECT_EQ(hash.Value(), reference->hash);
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
