/*
 * Seals and opens vault bytes in place with libsodium's XChaCha20-Poly1305, keeping the tag apart
 * from the ciphertext. Each call checks its key length and initialises the library before the
 * cipher runs.
 */
#include "encryption/aead.h"

#include <sodium.h>

#include "base/fault.h"
#include "encryption/crypto_library.h"

namespace zq {

// Ties the envelope's nonce and tag sizes to the cipher's, so the build fails if they differ.
static_assert(kEnvelopeNonceBytes == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kEnvelopeTagBytes == crypto_aead_xchacha20poly1305_ietf_ABYTES);

Result<AeadTag> xchacha20_poly1305_seal(std::span<const uint8_t> key,
                                        const std::array<uint8_t, kEnvelopeNonceBytes>& nonce,
                                        std::span<const uint8_t> associated_data,
                                        std::span<uint8_t> buffer) {
  ZQ_INVARIANT(key.size() == crypto_aead_xchacha20poly1305_ietf_KEYBYTES, "cipher key length");
  require_crypto_library();
  AeadTag tag{};
  unsigned long long tag_length = 0;
  // Output and input are the same buffer, so the plaintext is overwritten by the ciphertext; the
  // nsec argument is passed as null.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt_detached(
          buffer.data(), tag.data(), &tag_length, buffer.data(), buffer.size(),
          associated_data.data(), associated_data.size(), nullptr, nonce.data(), key.data()) != 0 ||
      tag_length != tag.size()) {
    return fail(vault_error("encryption failed"));
  }
  return tag;
}

Status xchacha20_poly1305_open(std::span<const uint8_t> key,
                               const std::array<uint8_t, kEnvelopeNonceBytes>& nonce,
                               std::span<const uint8_t> associated_data, std::span<uint8_t> buffer,
                               std::span<const uint8_t> tag) {
  ZQ_INVARIANT(key.size() == crypto_aead_xchacha20poly1305_ietf_KEYBYTES, "cipher key length");
  ZQ_INVARIANT(tag.size() == crypto_aead_xchacha20poly1305_ietf_ABYTES, "cipher tag length");
  require_crypto_library();
  // The tag is checked before anything is written, so a failed open leaves the ciphertext in the
  // buffer; nsec is again null.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
          buffer.data(), nullptr, buffer.data(), buffer.size(), tag.data(), associated_data.data(),
          associated_data.size(), nonce.data(), key.data()) != 0) {
    return fail(vault_error("authentication failed"));
  }
  return ok();
}

}  // namespace zq
