// The project's deflate must give exactly the bytes of Debian's libzopfli ZopfliCompress (loaded
// as the oracle, see zopfli_oracle.h): around the master-block boundaries, where blocks run side
// by side and their bit strings are joined; on noise, whose stored blocks pad to the byte
// boundaries of the whole stream; and where the optimal parse takes the library's special paths
// (the long-repetition shortcut, matches beyond the longest-match cache's 8 segments).
#include "deflate/deflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include "deflate/progress.h"
#include "deflate/vector_code.h"
#include "deflate/zopfli/internals.h"
#include "support/thread_pool.h"
#include "tests/deflate_inputs.h"
#include "tests/png_builder.h"
#include "tests/zopfli_oracle.h"

using testpng::Bytes;
using namespace deflate_inputs;

namespace {

constexpr std::size_t kMaster = ZOPFLI_MASTER_BLOCK_SIZE;

// What the project's deflate appends after a zlib header must be the oracle's stream.
void ExpectOraclesBytes(const ZopfliOptions& options, const Bytes& in) {
  const Bytes header = {0x78, 0x01};
  Bytes out = header;
  ASSERT_TRUE(DeflateWithZopfli(options, in, out));
  Bytes expected = header;
  Append(expected, OracleDeflate(options, in));
  ASSERT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);  // not EXPECT_EQ: a megabyte-long diff helps no one
}

class ByteIdentity : public testing::TestWithParam<NamedInput> {};

}  // namespace

TEST_P(ByteIdentity, MatchesZopfliCompress) {
  ExpectOraclesBytes(OptionsWithIterations(GetParam().iterations), GetParam().make());
}

INSTANTIATE_TEST_SUITE_P(Inputs, ByteIdentity, testing::ValuesIn(OracleTable()),
                         [](const testing::TestParamInfo<NamedInput>& info) {
                           return info.param.name;
                         });

// A block's matches are searched in as many pieces as there are workers (each at least 64 KB):
// with 8 workers a master block of picture data is searched in pieces that each warm their own
// hash up, its longest block's ahead of the blocks' parses, and must still give the oracle's
// bytes.
TEST(ByteIdentityInPieces, MatchesZopfliCompressWithManyWorkers) {
  SetWorkerCount(8);
  ExpectOraclesBytes(OptionsWithIterations(1), Picture(kMaster, 12));
  ExpectOraclesBytes(OptionsWithIterations(2), RunsOfOneByte());
  SetWorkerCount(0);
}

// The inner loops of the optimal parse and the match search are compiled for several vector units
// and the widest the processor has is used: every variant it can run gives the oracle's bytes.
TEST(ByteIdentityInEveryVectorCode, MatchesZopfliCompress) {
  for (const VectorCode code : {VectorCode::kBaseline, VectorCode::kAvx2, VectorCode::kAvx512}) {
    if (!UseVectorCode(code)) continue;
    SCOPED_TRACE(static_cast<int>(code));
    ExpectOraclesBytes(OptionsWithIterations(15), Picture(Format(300, 200, 8, 2), 31));
    ExpectOraclesBytes(OptionsWithIterations(15), RunsOfOneByte());
    ExpectOraclesBytes(OptionsWithIterations(15), DistancesBeyondTheCache());
    ExpectOraclesBytes(OptionsWithIterations(15), Noise(5000, 32));
    ExpectOraclesBytes(OptionsWithIterations(1), LongMatchAtTheSearchLimit());
    ExpectOraclesBytes(OptionsWithIterations(1), LongMatchOnlyTheSecondHashReaches());
    ExpectOraclesBytes(OptionsWithIterations(1), SwitchAtACandidateThatBeatsNothing());
  }
  ASSERT_TRUE(UseVectorCode(WidestVectorCode()));
}

// The image data of real clip art (Debian's openclipart-png, which the benchmark installs): the
// first file of each colour type, of a size that keeps the oracle quick.
TEST(RealClipArt, MatchesZopfliCompressForEachColourType) {
  const std::filesystem::path folder = "/usr/share/openclipart/png";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "openclipart-png is not installed";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".png") files.push_back(entry);
  }
  std::sort(files.begin(), files.end());
  std::map<int, std::filesystem::path> firstOfType;
  for (const auto& file : files) {
    std::ifstream stream(file, std::ios::binary);
    const Bytes png{std::istreambuf_iterator<char>(stream), {}};
    Bytes raw;
    if (png.size() < 33 || firstOfType.count(png[25]) != 0 ||
        !testpng::Inflate(testpng::JoinedIdat(png), raw) || raw.size() < 20000 ||
        raw.size() > 150000) {
      continue;
    }
    firstOfType[png[25]] = file;
    SCOPED_TRACE(file.string());
    ExpectOraclesBytes(OptionsWithIterations(15), raw);
  }
  EXPECT_GE(firstOfType.size(), 3u);
}

// Progress within one deflate: one total throughout, steps that end at the total, the first
// report at zero.
TEST(DeflateProgress, ReachesTheTotalAtTheEnd) {
  std::mutex mutex;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;
  Bytes out;
  {
    ScopedDeflateProgress progress([&](std::uint32_t done, std::uint32_t total) {
      std::lock_guard lock(mutex);
      reports.emplace_back(done, total);
    });
    ASSERT_TRUE(DeflateWithZopfli(OptionsWithIterations(1), Picture(2 * kMaster + 5000, 8), out));
  }
  ASSERT_GE(reports.size(), 3u);  // the start, at least one block per master block, the end
  EXPECT_EQ(reports.front().first, 0u);
  const std::uint32_t total = reports.front().second;
  for (const auto& [done, reportTotal] : reports) {
    EXPECT_EQ(reportTotal, total);
    EXPECT_LE(done, total);
  }
  EXPECT_EQ(reports.back().first, total);
}
