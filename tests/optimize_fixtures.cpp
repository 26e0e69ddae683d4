// The cross-system -O table: a picture for each reduction (alpha dropped or made a colour key,
// grey, low depths, palettes made and trimmed, 16 to 8 bits, interlace removed), and one picture
// stored without compression under each filter strategy alone.
#include "tests/optimize_fixtures.h"

#include "tests/pixel_png.h"

namespace optimize_fixtures {

namespace {

using testpng::Bytes;

using testpng::FiveColours;
using testpng::ManyColours;

}  // namespace

std::vector<Fixture> Table() {
  using testpng::PngOfSamples;
  std::vector<Fixture> table;
  const auto add = [&table](std::string name, Bytes png, OptimizeSettings settings = {}) {
    table.push_back({std::move(name), std::move(png), std::move(settings)});
  };
  add("opaque-alpha-dropped", PngOfSamples({48, 40, 8, 6, 0}, [](auto x, auto y, unsigned c) {
        return c == 3 ? 255 : ManyColours(x, y, c);
      }));
  add("binary-alpha-to-colour-key", PngOfSamples({48, 40, 8, 6, 0}, [](auto x, auto y, unsigned c) {
        const bool clear = (x + y) % 7 == 0;
        return c == 3 ? (clear ? 0 : 255) : clear ? 0 : ManyColours(x, y, c);
      }));
  add("grey-rgb-to-grey",
      PngOfSamples({300, 9, 8, 2, 0}, [](auto x, auto y, unsigned) { return (x + y * 31) % 256; }));
  add("grey-to-two-bits", PngOfSamples({40, 30, 8, 2, 0}, [](auto x, auto y, unsigned) {
        return ((x / 4 + y) % 4) * 85;
      }));
  add("few-colours-to-palette", PngOfSamples({40, 40, 8, 2, 0}, FiveColours));
  add("sixteen-bits-to-eight", PngOfSamples({40, 40, 16, 6, 0}, [](auto x, auto y, unsigned c) {
        return c == 3 ? 0xFFFFu : ManyColours(x, y, c) * 257;
      }));
  add("sixteen-bit-grey-stays",
      PngOfSamples({70, 20, 16, 0, 0}, [](auto x, auto y, unsigned) { return x * 900 + y * 7; }));
  add("palette-trimmed-with-transparency",
      PngOfSamples(
          {48, 48, 8, 3, 0}, [](auto x, auto y, unsigned) { return ((x / 6 + y / 6) % 6) * 31; },
          testpng::PaletteOf(200), Bytes{0, 128, 255, 255, 255, 255, 255, 255, 255, 255, 40}));
  add("one-bit-odd-width",
      PngOfSamples({19, 5, 1, 0, 0}, [](auto x, auto y, unsigned) { return (x * y) % 2; }));
  add("interlace-removed", PngOfSamples({48, 48, 8, 2, 1}, ManyColours));
  add("interlaced-palette-odd-size",
      PngOfSamples(
          {29, 11, 4, 3, 1}, [](auto x, auto y, unsigned) { return (x + 2 * y) % 9; },
          testpng::PaletteOf(9)));
  add("one-pixel",
      PngOfSamples({1, 1, 8, 6, 0}, [](auto, auto, unsigned c) { return 10 + 20 * c; }));
  // Stored (zlib level 0), so that every candidate is smaller, under each strategy alone.
  const Bytes stored = PngOfSamples({48, 40, 8, 2, 0}, ManyColours, {}, {}, 0);
  for (const FilterStrategy strategy : kAllStrategies) {
    OptimizeSettings alone;
    alone.strategies = {strategy};
    alone.keepOwnData = false;
    add(std::string("strategy-") + StrategyName(strategy), stored, alone);
  }
  return table;
}

}  // namespace optimize_fixtures
