// The vault envelope "ZQENC-1": the whole content of a vault file, an encrypted single-file
// image between a 64-byte header and a 16-byte tag. Every integer is little-endian.
//
//   | offset | size | field            | content                                              |
//   |      0 |    8 | magic            | "ZQENC" 0x00 0x01 0x00                               |
//   |      8 |    1 | key_kind         | SecretKind of the sealing secret: 0 or 1             |
//   |      9 |    7 | reserved         | all zero                                             |
//   |     16 |   16 | salt             | random; the key-derivation salt of a passphrase      |
//   |     32 |   24 | nonce            | random; the cipher nonce                             |
//   |     56 |    8 | plaintext_length | n, the image length, at most 268435456 (256 MiB)     |
//   |     64 |    n | ciphertext       | the image encrypted in place                         |
//   | 64 + n |   16 | tag              | authenticates the 64 header bytes and the ciphertext |
//
// The 64 header bytes are the cipher's associated data, so every one of them is authenticated.
// The file is always exactly n + 80 bytes long. This file holds the layout, its one decoder and
// one encoder, and the error form every vault Corruption takes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "encryption/secret.h"
#include "base/error.h"

namespace zq {

inline constexpr size_t kEnvelopeHeaderBytes = 64;
inline constexpr size_t kEnvelopeTagBytes = 16;
inline constexpr size_t kEnvelopeSaltBytes = 16;
inline constexpr size_t kEnvelopeNonceBytes = 24;
inline constexpr size_t kEnvelopeSaltOffset = 16;
inline constexpr size_t kEnvelopeNonceOffset = 32;
inline constexpr size_t kEnvelopeLengthOffset = 56;
// The largest image a vault holds, and so the largest envelope: that plus 80 bytes.
inline constexpr uint64_t kMaxVaultImageBytes = uint64_t{256} << 20;
inline constexpr uint64_t kMaxEnvelopeBytes =
    kMaxVaultImageBytes + kEnvelopeHeaderBytes + kEnvelopeTagBytes;
inline constexpr std::array<uint8_t, 8> kEnvelopeMagic = {'Z', 'Q',  'E',  'N',
                                                          'C', 0x00, 0x01, 0x00};

struct EnvelopeHeader {
  SecretKind key_kind = SecretKind::RawKey;
  std::array<uint8_t, kEnvelopeSaltBytes> salt{};
  std::array<uint8_t, kEnvelopeNonceBytes> nonce{};
  uint64_t plaintext_length = 0;
};

// Corruption "encrypted snapshot: {detail}": the form of every Corruption the vault raises.
DbError vault_error(std::string_view detail);

// Checks the whole envelope's framing and reads its header, in order:
//   - shorter than 80 bytes, wrong magic, kind byte 2 or more, or a nonzero reserved byte:
//     "encrypted snapshot: unsupported or malformed envelope";
//   - plaintext_length above 256 MiB or the total length not n + 80:
//     "encrypted snapshot: invalid image length or image exceeds 256 MiB".
// Reads only the first 64 bytes and the length; never the ciphertext.
Result<EnvelopeHeader> parse_envelope_header(std::span<const uint8_t> envelope);

// The 64 header bytes of `header` (magic, kind, zero reserved bytes, salt, nonce, length).
std::array<uint8_t, kEnvelopeHeaderBytes> encode_envelope_header(const EnvelopeHeader& header);

}  // namespace zq
