// The pinned logarithm: the double-double value, moved one unit in the last place where glibc's
// FMA log is one unit above or below it (the committed lists, see reference_log.h).
#include "deflate/zopfli/reference_log.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "deflate/zopfli/double_double_log.h"
#include "deflate/zopfli/glibc_log_exceptions.inc"  // kGlibcOneUlpAbove, kGlibcOneUlpBelow: sorted
#include "deflate/zopfli/glibc_log_hashes.inc"      // kGlibcLogReference

namespace {

bool Listed(const std::uint32_t* begin, const std::uint32_t* end, std::uint32_t n) {
  return std::binary_search(begin, end, n);
}

// The pinned value at an integer of the cost model's range.
double LogOfInteger(std::uint32_t n) {
  const double value = double_double::Log(n);
  if (Listed(std::begin(kGlibcOneUlpAbove), std::end(kGlibcOneUlpAbove), n)) {
    return std::nextafter(value, INFINITY);
  }
  if (Listed(std::begin(kGlibcOneUlpBelow), std::end(kGlibcOneUlpBelow), n)) {
    return std::nextafter(value, -INFINITY);
  }
  return value;
}

// The small counts, which most of the cost model's calls take, computed once: the double-double
// logarithm costs ten times glibc's.
constexpr std::uint32_t kTabled = 4096;
const std::array<double, kTabled>& SmallLogs() {
  static const std::array<double, kTabled> logs = [] {
    std::array<double, kTabled> table{};
    for (std::uint32_t n = 1; n < kTabled; ++n) table[n] = LogOfInteger(n);
    return table;
  }();
  return logs;
}

}  // namespace

extern "C" double PelagorReferenceLog(double x) {
  if (!(x >= 1 && x <= 0x1p1000)) return std::log(x);  // never asked by the cost model
  if (x > PELAGOR_LARGEST_LOG_ARGUMENT || x != std::floor(x)) return double_double::Log(x);
  const auto n = static_cast<std::uint32_t>(x);
  return n < kTabled ? SmallLogs()[n] : LogOfInteger(n);
}

extern "C" const char* PelagorReferenceLogName(void) {
  return kGlibcLogReference;
}
