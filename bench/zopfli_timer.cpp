// Times every call into the deflate (DeflateWithZopfli; the linker routes our calls here) and
// prints the sum over all calls to standard error when the process ends: "zopfli-seconds: S".
// The wrapped symbol is the function's mangled name, which the linker's --wrap needs.
#include <atomic>
#include <chrono>
#include <cstdio>

#include "deflate/deflate.h"

extern "C" {
bool __real__Z17DeflateWithZopfliRK13ZopfliOptionsSt4spanIKhLm18446744073709551615EERSt6vectorIhSaIhEE(
    const ZopfliOptions& options, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);
bool __wrap__Z17DeflateWithZopfliRK13ZopfliOptionsSt4spanIKhLm18446744073709551615EERSt6vectorIhSaIhEE(
    const ZopfliOptions& options, std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);
}

namespace {

std::atomic<long long> g_nanoseconds{0};

struct Report {
  ~Report() {
    std::fprintf(stderr, "zopfli-seconds: %.3f\n", static_cast<double>(g_nanoseconds.load()) / 1e9);
  }
} g_report;

}  // namespace

bool __wrap__Z17DeflateWithZopfliRK13ZopfliOptionsSt4spanIKhLm18446744073709551615EERSt6vectorIhSaIhEE(
    const ZopfliOptions& options, std::span<const std::uint8_t> in,
    std::vector<std::uint8_t>& out) {
  const auto start = std::chrono::steady_clock::now();
  const bool done =
      __real__Z17DeflateWithZopfliRK13ZopfliOptionsSt4spanIKhLm18446744073709551615EERSt6vectorIhSaIhEE(
          options, in, out);
  g_nanoseconds +=
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
  return done;
}
