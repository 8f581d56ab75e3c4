/*
 * Turns a Secret and the envelope salt into the 32-byte vault key, held only in a WipingBuffer: a
 * raw key is copied as it is, while a passphrase goes through the library's Argon2id password hash
 * with that salt.
 */
#include "encryption/key_derivation.h"

#include <sodium.h>

#include <algorithm>

#include "base/fault.h"
#include "encryption/crypto_library.h"

namespace zq {

// These checks tie the module's sizes to the library's, so the key buffer and salt handed to
// crypto_pwhash always have the lengths it expects.
static_assert(kVaultKeyBytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(kEnvelopeSaltBytes == crypto_pwhash_SALTBYTES);

Result<WipingBuffer> derive_vault_key(const Secret& secret,
                                      const std::array<uint8_t, kEnvelopeSaltBytes>& salt) {
  ZQ_INVARIANT(secret.holds_bytes(), "key derivation from a wiped secret");
  WipingBuffer key(kVaultKeyBytes);
  const std::span<const uint8_t> bytes = secret.bytes();
  if (secret.kind() == SecretKind::RawKey) {
    ZQ_INVARIANT(bytes.size() == kVaultKeyBytes, "raw vault key of the wrong length");
    std::copy(bytes.begin(), bytes.end(), key.data());
    return key;
  }
  require_crypto_library();
  // The output goes straight into the wiping buffer; the library wipes its own working memory.
  if (crypto_pwhash(key.data(), key.size(), reinterpret_cast<const char*>(bytes.data()),
                    bytes.size(), salt.data(), kVaultKdfPasses, kVaultKdfMemoryBytes,
                    crypto_pwhash_ALG_ARGON2ID13) != 0) {
    return fail(vault_error("key derivation failed"));
  }
  return key;
}

}  // namespace zq
