// Times every call into ZopfliDeflatePart (the linker routes our calls here) and prints the sum
// over all threads to standard error when the process ends: "zopfli-seconds: S".
#include <zopfli/deflate.h>

#include <atomic>
#include <chrono>
#include <cstdio>

extern "C" {
void __real_ZopfliDeflatePart(const ZopfliOptions* options, int btype, int final,
                              const unsigned char* in, size_t instart, size_t inend,
                              unsigned char* bp, unsigned char** out, size_t* outsize);

void __wrap_ZopfliDeflatePart(const ZopfliOptions* options, int btype, int final,
                              const unsigned char* in, size_t instart, size_t inend,
                              unsigned char* bp, unsigned char** out, size_t* outsize);
}

namespace {

std::atomic<long long> g_nanoseconds{0};

struct Report {
  ~Report() {
    std::fprintf(stderr, "zopfli-seconds: %.3f\n", static_cast<double>(g_nanoseconds.load()) / 1e9);
  }
} g_report;

}  // namespace

void __wrap_ZopfliDeflatePart(const ZopfliOptions* options, int btype, int final,
                              const unsigned char* in, size_t instart, size_t inend,
                              unsigned char* bp, unsigned char** out, size_t* outsize) {
  const auto start = std::chrono::steady_clock::now();
  __real_ZopfliDeflatePart(options, btype, final, in, instart, inend, bp, out, outsize);
  g_nanoseconds +=
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start)
          .count();
}
