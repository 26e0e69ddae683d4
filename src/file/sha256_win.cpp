// SHA-256 from Windows' CNG: one algorithm provider for the process, opened at first use and kept,
// and a hash object of its own for each digest.
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <new>

#include "file/sha256.h"

namespace {

// The process's SHA-256 provider; nullptr when the system has none to give.
BCRYPT_ALG_HANDLE Provider() noexcept {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(
            BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      return BCRYPT_ALG_HANDLE{nullptr};
    }
    return opened;
  }();
  return provider;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = false;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() noexcept : state_(new (std::nothrow) State) {
  if (!state_) return;
  const BCRYPT_ALG_HANDLE provider = Provider();
  // The hash object's memory is the provider's to make (pbHashObject null, Windows 7 and later).
  state_->ok = provider != nullptr &&
               BCRYPT_SUCCESS(BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() = default;

bool Sha256::Add(std::span<const std::uint8_t> bytes) noexcept {
  if (!state_ || !state_->ok) return false;
  // BCryptHashData takes at most 4 GiB less one byte at a time.
  constexpr std::size_t kMost = 1u << 30;
  for (std::size_t done = 0; done < bytes.size() && state_->ok;) {
    const std::size_t part = bytes.size() - done < kMost ? bytes.size() - done : kMost;
    state_->ok = BCRYPT_SUCCESS(BCryptHashData(
        state_->hash, const_cast<PUCHAR>(bytes.data() + done), static_cast<ULONG>(part), 0));
    done += part;
  }
  return state_->ok;
}

bool Sha256::Finish(Sha256Digest& digest) noexcept {
  if (!state_ || !state_->ok) return false;
  state_->ok = false;  // once
  return BCRYPT_SUCCESS(
      BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
}
