// The zlib framing: the inflate charges its decoder and each growth of its buffer to a reservation
// before allocating them, and stops where the reservation refuses; the new stream is made in room
// made for it at once, which its size never exceeds.
#include "deflate/zlib_stream.h"

#include <gtest/gtest.h>

#include "file/options.h"
#include "support/memory_budget.h"
#include "tests/deflate_inputs.h"
#include "tests/png_builder.h"
#include "tests/table_case.h"

using testpng::Bytes;

namespace {

constexpr std::uint64_t kKiB = 1 << 10;
constexpr std::uint64_t kMiB = 1 << 20;

// Inflating 1 MiB grows the buffer from 64 KiB by doubling. It peaks at the last move, while the
// decoder, the old 512 KiB and the new 1 MiB are all held.
constexpr std::uint64_t kPeak = kInflaterMemory + 512 * kKiB + kMiB;

using table::PrintTo;

struct GrowthCase {
  const char* name;
  std::uint64_t budget;
  std::uint64_t othersHold;  // of the budget, by other reservations
  InflateStatus status;
};

class InflateCharges : public testing::TestWithParam<GrowthCase> {
 protected:
  void TearDown() override { SetMemoryBudget(0); }
};

}  // namespace

TEST_P(InflateCharges, EachGrowthIsChargedBeforeItIsMade) {
  SetMemoryBudget(GetParam().budget);
  MemoryReservation others;
  ASSERT_TRUE(others.Reserve(GetParam().othersHold));
  MemoryReservation memory;
  ASSERT_TRUE(memory.Reserve(0));
  std::vector<std::uint8_t> raw;
  EXPECT_EQ(InflateZlib(testpng::ZeroBomb(kMiB), 2 * kMiB, raw, &memory), GetParam().status);
  if (GetParam().status == InflateStatus::Ok) {
    EXPECT_EQ(raw, Bytes(kMiB, 0));
    EXPECT_EQ(memory.Held(), kPeak);
    EXPECT_EQ(memory.Charged(), raw.capacity());  // the decoder and the old buffers given back
  } else {
    EXPECT_LE(memory.Held(), GetParam().budget - GetParam().othersHold);
    // The move to 1 MiB was the growth refused: waited for when it fits the budget alone.
    EXPECT_EQ(memory.Reached() == kPeak, GetParam().status == InflateStatus::Busy);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, InflateCharges,
                         testing::Values(GrowthCase{"RoomForAll", kPeak, 0, InflateStatus::Ok},
                                         GrowthCase{"BeyondTheWholeBudget", kPeak - 1, 0,
                                                    InflateStatus::Failed},
                                         GrowthCase{"FitsAloneNotBesideOthers", 4 * kMiB,
                                                    4 * kMiB - kPeak + 1, InflateStatus::Busy}),
                         table::CaseName());

TEST(InflateZlib, RoomTheBufferHasIsUsedWithoutACharge) {
  MemoryReservation memory;
  ASSERT_TRUE(memory.Reserve(0));
  std::vector<std::uint8_t> raw;
  raw.reserve(kMiB);
  ASSERT_EQ(InflateZlib(testpng::ZeroBomb(kMiB), kMiB, raw, &memory), InflateStatus::Ok);
  EXPECT_EQ(raw.size(), kMiB);
  EXPECT_EQ(memory.Charged(), 0u);
  EXPECT_EQ(memory.Held(), kInflaterMemory);
}

// Noise makes stored blocks, the largest Zopfli writes; more than 65,535 bytes take two of them.
TEST(BuildZlibStream, FitsTheRoomMadeForItAtOnce) {
  FillZopfliOptions();
  ZopfliOptions options = g_options;
  options.numiterations = 1;  // the bound holds for any count; one keeps the test quick
  for (const Bytes& raw : {Bytes{}, Bytes{7}, deflate_inputs::Noise(70000, 3), Bytes(70000, 0),
                           deflate_inputs::Picture(70000, 4)}) {
    std::vector<std::uint8_t> stream;
    ASSERT_TRUE(BuildZlibStream(raw, options, stream));
    EXPECT_LE(stream.size(), ZlibStreamBound(raw.size())) << raw.size();
    EXPECT_EQ(stream.capacity(), ZlibStreamBound(raw.size())) << "the stream moved";
    Bytes back;
    ASSERT_TRUE(testpng::Inflate(stream, back));
    EXPECT_EQ(back, raw);
  }
}
