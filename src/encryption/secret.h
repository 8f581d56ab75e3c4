// Secret: what a caller hands in to open, create or re-key a vault: a raw 32-byte key or a
// passphrase, with its kind. A Secret owns a private copy of the caller's bytes and overwrites
// it with zeros when it is released or wiped; it is moved, never copied.
//
//   | kind         | value | content                          | accepted length       |
//   | `RawKey`     | 0     | the 32-byte key itself           | exactly 32 bytes      |
//   | `Passphrase` | 1     | arbitrary bytes, no encoding     | 12 to 1024 inclusive  |
//
// The kind byte is stored in every envelope the secret seals, so a vault opens only with a
// secret of the kind it was sealed with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "encryption/wiping_buffer.h"
#include "base/error.h"

namespace zq {

enum class SecretKind : uint8_t { RawKey = 0, Passphrase = 1 };

inline constexpr size_t kRawKeyBytes = 32;
inline constexpr size_t kMinPassphraseBytes = 12;
inline constexpr size_t kMaxPassphraseBytes = 1024;

class Secret {
 public:
  Secret(Secret&&) noexcept = default;
  Secret& operator=(Secret&&) noexcept = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  SecretKind kind() const { return kind_; }
  std::span<const uint8_t> bytes() const { return bytes_.span(); }
  // False once wiped.
  bool holds_bytes() const { return !bytes_.empty(); }

 private:
  friend Result<Secret> check_vault_secret(const uint8_t* data, size_t length, int kind);
  friend void wipe_vault_secret(Secret& secret);
  Secret(SecretKind kind, WipingBuffer bytes) : kind_(kind), bytes_(std::move(bytes)) {}

  SecretKind kind_;
  WipingBuffer bytes_;
};

// A Secret holding a copy of `length` bytes at `data`. Query "invalid secret kind or length"
// when `data` is NULL, `kind` is neither 0 nor 1, a raw key is not exactly 32 bytes or a
// passphrase is outside 12..=1024 bytes. The caller's buffer is never modified.
Result<Secret> check_vault_secret(const uint8_t* data, size_t length, int kind);

// Overwrites the secret's bytes (its whole buffer) with zeros and releases them.
void wipe_vault_secret(Secret& secret);

}  // namespace zq
