// What every system's SHA-256 shares: a digest over parts, and its hexadecimal form.
#include "file/sha256.h"

bool Sha256Of(std::initializer_list<std::span<const std::uint8_t>> parts,
              Sha256Digest& digest) noexcept {
  Sha256 sha256;
  for (const std::span<const std::uint8_t> part : parts) {
    if (!sha256.Add(part)) return false;
  }
  return sha256.Finish(digest);
}

std::string HexOf(const Sha256Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}
