// Size arithmetic that cannot wrap: a result too large for 64 bits is the largest value, which any
// limit then refuses.
#pragma once

#include <cstdint>

inline std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

inline std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}
