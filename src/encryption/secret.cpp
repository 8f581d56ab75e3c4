/*
 * Checks a caller's pointer, length and kind before copying the bytes into a new Secret, and wipes
 * a Secret through its private buffer.
 */
#include "encryption/secret.h"

namespace zq {

Result<Secret> check_vault_secret(const uint8_t* data, size_t length, int kind) {
  const auto refuse = [] { return fail(DbError::query("invalid secret kind or length")); };
  if (data == nullptr) return refuse();
  switch (kind) {
    case static_cast<int>(SecretKind::RawKey):
      if (length != kRawKeyBytes) return refuse();
      break;
    case static_cast<int>(SecretKind::Passphrase):
      if (length < kMinPassphraseBytes || length > kMaxPassphraseBytes) return refuse();
      break;
    // Any other kind value, such as 2, is refused before anything is copied.
    default:
      return refuse();
  }
  return Secret(static_cast<SecretKind>(kind),
                WipingBuffer::copy_of(std::span<const uint8_t>(data, length)));
}

void wipe_vault_secret(Secret& secret) {
  secret.bytes_.wipe();
}

}  // namespace zq
