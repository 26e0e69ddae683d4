// FNV-1a over 64-bit words and bytes: how the Linux reference tools and the Windows tests compare
// long runs of values without carrying them from one system to the other.
#pragma once

#include <bit>
#include <cstdint>
#include <span>

class ValueHash {
 public:
  void Add(std::uint64_t word) {
    for (int shift = 0; shift < 64; shift += 8) Add(static_cast<std::uint8_t>(word >> shift));
  }
  void Add(double value) { Add(std::bit_cast<std::uint64_t>(value)); }
  void Add(std::uint8_t byte) { hash_ = (hash_ ^ byte) * 0x100000001b3; }
  void Add(std::span<const std::uint8_t> bytes) {
    for (std::uint8_t byte : bytes) Add(byte);
  }
  std::uint64_t Value() const { return hash_; }

 private:
  std::uint64_t hash_ = 0xcbf29ce484222325;
};
