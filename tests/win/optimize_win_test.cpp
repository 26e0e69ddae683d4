// -O as the Windows build runs it: for every picture of the cross-system table, the bytes its
// Linux build wrote on the machine that built this program (optimize_hashes.inc), and every pixel
// as libpng reads it equal to the original's, here and there.
#include <gtest/gtest.h>

#include <string>

#include "file/options.h"
#include "optimize/optimize.h"
#include "optimize/pixel_proof.h"
#include "optimize_hashes.inc"
#include "reference/value_hash.h"
#include "support/memory_budget.h"
#include "tests/optimize_fixtures.h"

namespace {

std::uint64_t PixelHash(const DecodedPicture& picture) {
  ValueHash hash;
  for (const std::uint16_t sample : picture.rgba) hash.Add(std::uint64_t{sample});
  return hash.Value();
}

}  // namespace

TEST(OptimizeOnWindows, WritesLinuxBytesAndKeepsEveryPixel) {
  FillZopfliOptions();
  const std::vector<optimize_fixtures::Fixture> table = optimize_fixtures::Table();
  ASSERT_EQ(table.size(), std::size(kLinuxOptimized));
  for (std::size_t i = 0; i < table.size(); ++i) {
    const optimize_fixtures::Fixture& fixture = table[i];
    const LinuxOptimized& linux = kLinuxOptimized[i];
    SCOPED_TRACE(fixture.name);
    ASSERT_EQ(fixture.name, linux.name);
    const Log log([](std::string_view) {});
    MemoryReservation memory;
    ASSERT_TRUE(memory.Reserve(fixture.png.size()));
    std::vector<std::uint8_t> result;
    ASSERT_EQ(OptimizePng(log, fixture.png, g_options, memory, result, fixture.settings),
              RewriteOutcome::Rewritten);
    ValueHash bytes;
    bytes.Add(result);
    EXPECT_EQ(result.size(), linux.size);
    EXPECT_EQ(bytes.Value(), linux.hash) << "the bytes differ from Linux's";
    DecodedPicture before, after;
    ASSERT_TRUE(DecodeWithLibpng(fixture.png, true, before));
    ASSERT_TRUE(DecodeWithLibpng(result, true, after));
    EXPECT_EQ(before.width, after.width);
    EXPECT_EQ(before.height, after.height);
    EXPECT_TRUE(before.rgba == after.rgba) << "pixels differ";
    EXPECT_EQ(PixelHash(after), linux.pixels) << "libpng reads other pixels than on Linux";
  }
}
