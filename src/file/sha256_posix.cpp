// SHA-256 from OpenSSL's libcrypto (an EVP digest context).
#include <openssl/evp.h>

#include <cstring>
#include <new>

#include "file/sha256.h"

// Holds the libcrypto context and whether every step so far succeeded; the destructor frees the
// context, which is nullptr when creation failed.
struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  bool ok = false;
  ~State() { EVP_MD_CTX_free(context); }
};

// A failed nothrow allocation leaves state_ null, so every later call returns false instead of
// throwing.
Sha256::Sha256() noexcept : state_(new (std::nothrow) State) {
  if (!state_) return;
  state_->context = EVP_MD_CTX_new();
  state_->ok =
      state_->context != nullptr && EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

bool Sha256::Add(std::span<const std::uint8_t> bytes) noexcept {
  if (!state_ || !state_->ok) return false;
  state_->ok = EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) == 1;
  return state_->ok;
}

bool Sha256::Finish(Sha256Digest& digest) noexcept {
  if (!state_ || !state_->ok) return false;
  // Cleared before finalising, so a second Finish or a later Add returns false whatever
  // finalisation gives.
  state_->ok = false;  // once
  unsigned int size = 0;
  unsigned char out[EVP_MAX_MD_SIZE];
  // out fits any EVP digest; only a 32-byte result is copied into digest.
  if (EVP_DigestFinal_ex(state_->context, out, &size) != 1 || size != digest.size()) return false;
  std::memcpy(digest.data(), out, digest.size());
  return true;
}
