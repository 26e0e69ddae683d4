// SHA-256 from the system's well-kept implementation: OpenSSL's libcrypto on POSIX
// (sha256_posix.cpp), the CNG (BCrypt) on Windows (sha256_win.cpp). The result store's keys and
// the program's own digest are made with it.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

using Sha256Digest = std::array<std::uint8_t, 32>;

// A digest taken over bytes given in parts. Every call is false once anything failed (no memory,
// the system's provider refused); Finish gives the digest once.
class Sha256 {
 public:
  Sha256() noexcept;
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  bool Add(std::span<const std::uint8_t> bytes) noexcept;
  bool Finish(Sha256Digest& digest) noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// SHA-256 over the parts in order. False when the digest could not be made (no memory).
bool Sha256Of(std::initializer_list<std::span<const std::uint8_t>> parts,
              Sha256Digest& digest) noexcept;

// The bytes of `text`, as the digests take them.
inline std::span<const std::uint8_t> BytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The digest in lower-case hexadecimal, 64 characters.
std::string HexOf(const Sha256Digest& digest);
