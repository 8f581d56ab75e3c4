// The vault cipher: XChaCha20-Poly1305 (IETF construction, detached 16-byte tag), working in
// place on the caller's buffer. The associated data is authenticated but not encrypted; the
// vault passes the whole 64-byte envelope header as associated data.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "encryption/envelope.h"
#include "base/error.h"

namespace zq {

using AeadTag = std::array<uint8_t, kEnvelopeTagBytes>;

// Encrypts `buffer` in place and returns the tag; Corruption "encrypted snapshot: encryption
// failed" when the cipher refuses.
// REQUIRES: key.size() == 32.
Result<AeadTag> xchacha20_poly1305_seal(std::span<const uint8_t> key,
                                        const std::array<uint8_t, kEnvelopeNonceBytes>& nonce,
                                        std::span<const uint8_t> associated_data,
                                        std::span<uint8_t> buffer);

// Verifies the tag over the associated data and `buffer`, then decrypts `buffer` in place.
// Corruption "encrypted snapshot: authentication failed" when the tag does not verify; the
// buffer then still holds the ciphertext.
// REQUIRES: key.size() == 32; tag.size() == 16.
Status xchacha20_poly1305_open(std::span<const uint8_t> key,
                               const std::array<uint8_t, kEnvelopeNonceBytes>& nonce,
                               std::span<const uint8_t> associated_data, std::span<uint8_t> buffer,
                               std::span<const uint8_t> tag);

}  // namespace zq
