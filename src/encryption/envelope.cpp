/*
 * Reads and writes the fixed header of a vault envelope: magic, a key-kind byte at offset 8, seven
 * reserved bytes that must be zero, salt, nonce and the plaintext length. Parsing checks each
 * field and that the envelope is exactly header, image and tag, then copies the fields out.
 * Encoding writes them back at the same offsets.
 */
#include "encryption/envelope.h"

#include <algorithm>
#include <string>

#include "base/endian.h"

namespace zq {

namespace {

constexpr size_t kKindOffset = 8;
constexpr size_t kReservedOffset = 9;
constexpr size_t kReservedBytes = 7;

}  // namespace

DbError vault_error(std::string_view detail) {
  return DbError::corruption("encrypted snapshot: " + std::string(detail));
}

Result<EnvelopeHeader> parse_envelope_header(std::span<const uint8_t> envelope) {
  const auto malformed = [] { return fail(vault_error("unsupported or malformed envelope")); };
  // Header plus tag is the smallest envelope, one holding an empty image.
  if (envelope.size() < kEnvelopeHeaderBytes + kEnvelopeTagBytes) return malformed();
  if (!std::equal(kEnvelopeMagic.begin(), kEnvelopeMagic.end(), envelope.begin())) {
    return malformed();
  }
  const uint8_t kind = envelope[kKindOffset];
  // Any kind byte above Passphrase's value is rejected.
  if (kind > static_cast<uint8_t>(SecretKind::Passphrase)) return malformed();
  const auto reserved = envelope.subspan(kReservedOffset, kReservedBytes);
  if (std::any_of(reserved.begin(), reserved.end(), [](uint8_t b) { return b != 0; })) {
    return malformed();
  }

  // With n = 1000 the envelope must be exactly 1000 + 64 + 16 = 1080 bytes long.
  const uint64_t n = load_u64(envelope.data() + kEnvelopeLengthOffset);
  // n <= 256 MiB first, so n + 80 cannot overflow.
  if (n > kMaxVaultImageBytes || envelope.size() != n + kEnvelopeHeaderBytes + kEnvelopeTagBytes) {
    return fail(vault_error("invalid image length or image exceeds 256 MiB"));
  }

  EnvelopeHeader header;
  header.key_kind = static_cast<SecretKind>(kind);
  std::copy_n(envelope.begin() + kEnvelopeSaltOffset, kEnvelopeSaltBytes, header.salt.begin());
  std::copy_n(envelope.begin() + kEnvelopeNonceOffset, kEnvelopeNonceBytes, header.nonce.begin());
  header.plaintext_length = n;
  return header;
}

std::array<uint8_t, kEnvelopeHeaderBytes> encode_envelope_header(const EnvelopeHeader& header) {
  // Zero-initialised, so the reserved bytes come out zero as parse_envelope_header requires.
  std::array<uint8_t, kEnvelopeHeaderBytes> out{};
  std::copy(kEnvelopeMagic.begin(), kEnvelopeMagic.end(), out.begin());
  out[kKindOffset] = static_cast<uint8_t>(header.key_kind);
  std::copy(header.salt.begin(), header.salt.end(), out.begin() + kEnvelopeSaltOffset);
  std::copy(header.nonce.begin(), header.nonce.end(), out.begin() + kEnvelopeNonceOffset);
  store_u64(out.data() + kEnvelopeLengthOffset, header.plaintext_length);
  return out;
}

}  // namespace zq
