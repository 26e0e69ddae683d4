// What a front end already knows about files' contents: the console's result store, asked by
// RecompressFile before it recompresses and told once a result is on disk. The window knows
// nothing (both empty), so every file there is recompressed.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

struct KnownResults {
  // True only when `bytes` (a whole file, as read) are exactly what Pelagor writes with this
  // run's recipe; such a file is left as it is. Never throws. Empty: nothing is known.
  std::function<bool(std::span<const std::uint8_t> bytes)> holds = {};
  // `bytes` are what Pelagor writes with this run's recipe, and a file now holds them. Losing
  // the record is all that may go wrong. Never throws. Empty: nothing is remembered.
  std::function<void(std::span<const std::uint8_t> bytes)> remember = {};
};
