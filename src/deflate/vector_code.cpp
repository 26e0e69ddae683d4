// The choice of vector code: what the processor supports, asked once through the compiler's
// built-ins (which also check that the operating system saves the wider registers), and the one
// place that picks each inner loop's variant for a code (vector_loops.h).
#include "deflate/vector_code.h"

#include <atomic>

#include "deflate/vector_loops.h"

namespace {

bool Supported(VectorCode code) {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  switch (code) {
    case VectorCode::kBaseline:
      return true;
    case VectorCode::kAvx2:
      return __builtin_cpu_supports("avx2");
    case VectorCode::kAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
             __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq");
  }
  return false;
#else
  return code == VectorCode::kBaseline;
#endif
}

std::atomic<VectorCode> g_vectorCode = WidestVectorCode();

}  // namespace

VectorCode WidestVectorCode() {
  for (const VectorCode code : {VectorCode::kAvx512, VectorCode::kAvx2}) {
    if (Supported(code)) return code;
  }
  return VectorCode::kBaseline;
}

bool UseVectorCode(VectorCode code) {
  if (!Supported(code)) return false;
  g_vectorCode.store(code, std::memory_order_relaxed);
  return true;
}

VectorCode CurrentVectorCode() {
  return g_vectorCode.load(std::memory_order_relaxed);
}

BestLengthsFunction BestLengthsFor(VectorCode code) {
  switch (code) {
#if defined(__x86_64__) && defined(__GNUC__)
    case VectorCode::kAvx2:
      return BestLengthsAvx2;
    case VectorCode::kAvx512:
      return BestLengthsAvx512;
#endif
    default:
      return BestLengthsBaseline;
  }
}

bool PassesSixteenCandidates(VectorCode code) {
#if defined(__x86_64__) && defined(__GNUC__)
  return code == VectorCode::kAvx512;
#else
  static_cast<void>(code);
  return false;
#endif
}
