// Bounds-checked big-endian reads from a file image: every parse of file bytes goes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// The big-endian 32-bit value at `offset`, or nothing when the four bytes are not all inside.
inline std::optional<std::uint32_t> ReadBigEndian32(std::span<const std::uint8_t> bytes,
                                                    std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < 4) return std::nullopt;
  const std::uint8_t* p = bytes.data() + offset;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

// Appends `value` most significant byte first.
template <typename ByteVector>
void AppendBigEndian32(ByteVector& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}
