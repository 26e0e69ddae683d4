// The natural logarithm in double-double arithmetic (about 80 bits), rounded to a double: the
// same result on every compiler and C library, because it uses only IEEE additions,
// multiplications and divisions of doubles, never the library's log. The pinned logarithm of the
// cost model starts from it (see reference_log.h); the tool that lists where glibc's log differs
// from it uses the very same code.
//
// Exact only without contraction (a*b+c fused into one rounding) and without excess precision:
// the units that include this are compiled with -ffp-contract=off, and x86-64 doubles live in SSE
// registers.
#pragma once

#include <array>
#include <bit>
#include <cstdint>

namespace double_double {

struct Value {
  double hi = 0;
  double lo = 0;
};

// a + b exactly, as a rounded sum and its error.
constexpr Value TwoSum(double a, double b) {
  const double sum = a + b;
  const double bPart = sum - a;
  return {sum, (a - (sum - bPart)) + (b - bPart)};
}

// The same where |a| >= |b|.
constexpr Value QuickTwoSum(double a, double b) {
  const double sum = a + b;
  return {sum, b - (sum - a)};
}

// a * b exactly, by Dekker's split (no fused multiply-add needed).
constexpr Value TwoProduct(double a, double b) {
  constexpr double kSplitter = 134217729.0;  // 2^27 + 1
  const double aScaled = kSplitter * a;
  const double aHigh = aScaled - (aScaled - a);
  const double aLow = a - aHigh;
  const double bScaled = kSplitter * b;
  const double bHigh = bScaled - (bScaled - b);
  const double bLow = b - bHigh;
  const double product = a * b;
  return {product, ((aHigh * bHigh - product) + aHigh * bLow + aLow * bHigh) + aLow * bLow};
}

constexpr Value Add(Value a, Value b) {
  Value sum = TwoSum(a.hi, b.hi);
  const Value lows = TwoSum(a.lo, b.lo);
  sum.lo += lows.hi;
  sum = QuickTwoSum(sum.hi, sum.lo);
  sum.lo += lows.lo;
  return QuickTwoSum(sum.hi, sum.lo);
}

constexpr Value Multiply(Value a, Value b) {
  Value product = TwoProduct(a.hi, b.hi);
  product.lo += a.hi * b.lo + a.lo * b.hi;
  return QuickTwoSum(product.hi, product.lo);
}

constexpr Value Divide(Value a, Value b) {
  const double first = a.hi / b.hi;
  Value rest = Add(a, Multiply(b, {-first, 0}));
  const double second = rest.hi / b.hi;
  rest = Add(rest, Multiply(b, {-second, 0}));
  const double third = rest.hi / b.hi;
  return Add(QuickTwoSum(first, second), {third, 0});
}

// 2 atanh(s) = log((1 + s) / (1 - s)), by its series; `terms` odd powers are enough when
// s^(2 terms) is below 2^-106.
constexpr Value TwiceAtanh(Value s, int terms) {
  const Value square = Multiply(s, s);
  Value sum = Divide({1, 0}, {2.0 * terms - 1, 0});
  for (int k = terms - 2; k >= 0; --k) {
    sum = Add(Multiply(sum, square), Divide({1, 0}, {2.0 * k + 1, 0}));
  }
  const Value series = Multiply(sum, s);
  return Add(series, series);
}

// log(x) for x in [1, 2], from s = (x - 1) / (x + 1) <= 1/3: 34 terms reach 1/9^34 < 2^-107.
constexpr Value LogOfOneToTwo(double x) {
  return TwiceAtanh(Divide(TwoSum(x, -1), TwoSum(x, 1)), 34);
}

inline constexpr int kTableBits = 8;
inline constexpr int kTableSize = 1 << kTableBits;

// log(1 + k / 256) for k = 0..255, made by the compiler.
inline constexpr std::array<Value, kTableSize> kLogTable = [] {
  std::array<Value, kTableSize> table{};
  for (int k = 0; k < kTableSize; ++k) table[k] = LogOfOneToTwo(1 + k / double(kTableSize));
  return table;
}();

inline constexpr Value kLogTwo = LogOfOneToTwo(2);

// 1 / (2k + 3) for k = 0..4: the tail of the series below, in doubles.
inline constexpr double kTailCoefficients[] = {1 / 3.0, 1 / 5.0, 1 / 7.0, 1 / 9.0, 1 / 11.0};

// log(x) for a positive, finite, normal x, to about 80 bits, rounded to a double. It is not
// always the correctly rounded value (a few integers in a hundred million come within 2^-80 of a
// midpoint between doubles), but it is always the same double for the same x, which is what the
// list of glibc's values beside it relies on.
inline double Log(double x) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  const int exponent = static_cast<int>(bits >> 52) - 1023;
  // x = 2^exponent * mantissa, mantissa in [1, 2) and near centre = 1 + k / 256.
  const double mantissa =
      std::bit_cast<double>((bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1023} << 52));
  const int k = static_cast<int>((mantissa - 1) * kTableSize);
  const double centre = 1 + k / double(kTableSize);
  // log(mantissa / centre) = 2 atanh(s) = 2s + 2s^3/3 + ..., s = (mantissa - centre) /
  // (mantissa + centre), |s| < 2^-9. The difference is exact (both in [1, 2), less than 2^-8
  // apart); s and 2s are kept to double-double, the tail (below 2^-18 of 2s) in doubles.
  const double difference = mantissa - centre;
  const Value denominator = TwoSum(mantissa, centre);
  const double quotient = difference / denominator.hi;
  const Value back = TwoProduct(quotient, denominator.hi);
  const Value s = {quotient,
                   ((difference - back.hi) - back.lo - quotient * denominator.lo) / denominator.hi};
  const double square = s.hi * s.hi;
  double tail = kTailCoefficients[4];
  for (int i = 3; i >= 0; --i) tail = tail * square + kTailCoefficients[i];
  tail *= 2 * s.hi * square;
  const Value logOfPower = Multiply(kLogTwo, {static_cast<double>(exponent), 0});
  Value sum = Add(logOfPower, kLogTable[k]);
  sum = Add(sum, {2 * s.hi, 2 * s.lo});
  sum = Add(sum, {tail, 0});
  return sum.hi;
}

}  // namespace double_double
