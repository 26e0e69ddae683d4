// Choosing a filter type for each row: the strategies zopflipng and oxipng try, and the file's own
// choice. Each gives the filtered image data (each row its filter byte, then the row filtered).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

enum class FilterStrategy {
  None,        // filter type 0 on every row
  Sub,         // 1
  Up,          // 2
  Average,     // 3
  Paeth,       // 4
  MinSum,      // each row the type whose bytes, read as signed, have the least sum of magnitudes
  Entropy,     // each row the type whose bytes have the least Shannon entropy
  Bigrams,     // each row the type whose bytes form the fewest distinct byte pairs
  BruteForce,  // each row the type that deflates smallest after the rows before it (libdeflate)
  OwnFilters,  // each row the type the file's encoder chose for it
};

inline constexpr FilterStrategy kAllStrategies[] = {
    FilterStrategy::None,      FilterStrategy::Sub,     FilterStrategy::Up,
    FilterStrategy::Average,   FilterStrategy::Paeth,   FilterStrategy::MinSum,
    FilterStrategy::Entropy,   FilterStrategy::Bigrams, FilterStrategy::BruteForce,
    FilterStrategy::OwnFilters};

// Short English name ("min-sum"), for tests and benchmarks.
const char* StrategyName(FilterStrategy strategy);

// Unfiltered rows of a non-interlaced image in one buffer.
struct RowSet {
  std::span<const std::uint8_t> rows;  // `height` rows of `rowBytes` bytes
  std::uint64_t rowBytes = 0;
  std::uint32_t height = 0;
  unsigned bitsPerPixel = 0;
};

// The filtered image data of `rows` with `strategy`: height × (1 + rowBytes) bytes. OwnFilters
// takes row y's type from `ownTypes[y]` (types above 4 or missing rows fall back to None). The
// same bytes on every run and machine: the heuristics count in integers, and the brute force
// compares libdeflate's sizes. Throws std::bad_alloc when out of memory.
std::vector<std::uint8_t> FilterImage(const RowSet& rows, FilterStrategy strategy,
                                      std::span<const std::uint8_t> ownTypes = {});

// What FilterImage holds besides its result for rows of `rowBytes`.
std::uint64_t FilterImageMemory(std::uint64_t rowBytes);

// Σ c·log2(c) over a histogram, in fixed point with 16 fractional bits, computed in integers so
// that every machine agrees: a row's entropy in bits is n·log2(n) − Σ c·log2(c).
std::uint64_t SumCountLog2(std::span<const std::uint32_t> counts);
