// The shortest-path search in every vector code this processor runs (vector_code.h) must choose
// the path of the plain x86-64 loop, symbol for symbol, under costs of every kind: each run's
// statistics fed back as the optimal parse does, and the library's randomised ones in between.
// The wider codes take shortcuts (a single-precision bound that rules lengths out, stores only
// where a length wins) whose every decision must be the double arithmetic's.
#include "deflate/shortest_path.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "deflate/greedy_parse.h"
#include "deflate/match_search.h"
#include "deflate/vector_code.h"
#include "deflate/zopfli/handles.h"
#include "tests/deflate_inputs.h"

using namespace deflate_inputs;

namespace {

struct StatsDeleter {
  void operator()(PelagorSymbolStats* stats) const { PelagorFreeSymbolStats(stats); }
};
struct RandomDeleter {
  void operator()(PelagorRandom* random) const { PelagorFreeRandom(random); }
};

struct Path {
  std::vector<unsigned short> litlens;
  std::vector<unsigned short> dists;
  bool operator==(const Path&) const = default;
};

Path Search(const Bytes& in, const BlockMatches& matches, const CostTable& table) {
  ReusableLZ77Store store(in.data(), 0);
  ShortestPath path(in.data(), 0, in.size(), matches);
  path.Run(table, store);
  const ZopfliLZ77Store& s = store.get();
  return Path{{s.litlens, s.litlens + s.size}, {s.dists, s.dists + s.size}};
}

}  // namespace

TEST(ShortestPathInEveryVectorCode, ChoosesThePlainLoopsPath) {
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  const Bytes inputs[] = {Picture(Format(300, 200, 8, 2), 51), Picture(Format(400, 300, 4, 3), 52),
                          RunsOfOneByte(), DistancesBeyondTheCache(), Noise(3000, 53)};
  std::unique_ptr<PelagorRandom, RandomDeleter> random(PelagorNewRandom());
  ASSERT_TRUE(random);
  for (const Bytes& in : inputs) {
    BlockMatches matches;
    FindMatches(in.data(), 0, in.size(), matches);
    std::unique_ptr<PelagorSymbolStats, StatsDeleter> stats(PelagorNewSymbolStats());
    ASSERT_TRUE(stats);
    LZ77Store greedy(in.data());
    GreedyParse(options, in.data(), 0, in.size(), greedy.get());
    PelagorCountSymbols(&greedy.get(), stats.get());
    auto table = std::make_unique<CostTable>();
    for (int round = 0; round < 12; ++round) {
      table->Build(*stats);
      ASSERT_TRUE(UseVectorCode(VectorCode::kBaseline));
      const Path plain = Search(in, matches, *table);
      for (const VectorCode code : {VectorCode::kAvx2, VectorCode::kAvx512}) {
        if (!UseVectorCode(code)) continue;
        EXPECT_TRUE(Search(in, matches, *table) == plain)
            << "vector code " << static_cast<int>(code) << ", round " << round;
      }
      // The next costs: this path's statistics, randomised every other round.
      ReusableLZ77Store next(in.data(), 0);
      ASSERT_TRUE(UseVectorCode(VectorCode::kBaseline));
      ShortestPath(in.data(), 0, in.size(), matches).Run(*table, next);
      PelagorCountSymbols(&next.get(), stats.get());
      if (round % 2 == 1) PelagorRandomizeSymbolStats(random.get(), stats.get());
    }
  }
  ASSERT_TRUE(UseVectorCode(WidestVectorCode()));
}
