// The Windows build's logarithm: the double-double value, moved one unit in the last place where
// glibc's log is one unit above or below it (the lists are made at build time, see
// reference_log.h).
#include "deflate/zopfli/reference_log.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

#include "deflate/zopfli/double_double_log.h"
#include "glibc_log_exceptions.inc"  // kGlibcOneUlpAbove, kGlibcOneUlpBelow: sorted integers

namespace {

bool Listed(const std::uint32_t* begin, const std::uint32_t* end, std::uint32_t n) {
  return std::binary_search(begin, end, n);
}

}  // namespace

extern "C" double PelagorReferenceLog(double x) {
  if (!(x >= 1 && x <= 0x1p1000)) return std::log(x);  // never asked by the cost model
  const double value = double_double::Log(x);
  if (x > PELAGOR_LARGEST_LOG_ARGUMENT || x != std::floor(x)) return value;
  const auto n = static_cast<std::uint32_t>(x);
  if (Listed(std::begin(kGlibcOneUlpAbove), std::end(kGlibcOneUlpAbove), n)) {
    return std::nextafter(value, INFINITY);
  }
  if (Listed(std::begin(kGlibcOneUlpBelow), std::end(kGlibcOneUlpBelow), n)) {
    return std::nextafter(value, -INFINITY);
  }
  return value;
}
