/*
 * Seals a database into an encrypted envelope and opens such an envelope back into a database.
 * Sealing exports the database to an image, draws a fresh salt and nonce, and derives a key from
 * the secret and the salt. It then encrypts the image in place with XChaCha20-Poly1305, giving the
 * encoded header bytes to the cipher with it, and lays out header, ciphertext, tag. Opening
 * repeats the header parse and key derivation, then decrypts a copy of the ciphertext in place.
 * The tag is checked against those same header bytes before the image is imported.
 */
#include "encryption/vault_image.h"

#include <algorithm>
#include <array>

#include "db/image/image.h"
#include "encryption/aead.h"
#include "encryption/envelope.h"
#include "encryption/key_derivation.h"
#include "encryption/wiping_buffer.h"
#include "platform/random.h"

namespace zq {

Result<std::vector<uint8_t>> seal_vault_image(Database& db, const Secret& secret) {
  // Refused before anything is exported, so a database with an open transaction yields no image.
  if (db.transaction.is_open()) {
    return fail(DbError::transaction("cannot seal an active transaction"));
  }
  ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> exported, export_image(db));
  WipingBuffer image = WipingBuffer::adopt(std::move(exported));
  // The limit is checked on the plaintext image, whose size the ciphertext keeps; the envelope
  // adds only the header and the tag.
  if (image.size() > kMaxVaultImageBytes) {
    return fail(DbError::resource_limit("encrypted image exceeds 256 MiB"));
  }

  // Salt and nonce are adjacent in the header; one request to the random source fills both.
  std::array<uint8_t, kEnvelopeSaltBytes + kEnvelopeNonceBytes> random{};
  if (!fill_random(random)) return fail(vault_error("OS random source unavailable"));
  EnvelopeHeader header;
  header.key_kind = secret.kind();
  // Recorded so that opening knows where the ciphertext ends and the tag begins.
  header.plaintext_length = image.size();
  std::copy_n(random.begin(), kEnvelopeSaltBytes, header.salt.begin());
  std::copy_n(random.begin() + kEnvelopeSaltBytes, kEnvelopeNonceBytes, header.nonce.begin());
  // Encoded before sealing because these exact bytes go to the cipher and also open the envelope,
  // so a changed header byte fails authentication.
  const std::array<uint8_t, kEnvelopeHeaderBytes> header_bytes = encode_envelope_header(header);

  AeadTag tag{};
  {
    // The key lives only in this block, so it is released before the envelope is assembled.
    ZQ_ASSIGN_OR_RETURN(WipingBuffer key, derive_vault_key(secret, header.salt));
    ZQ_ASSIGN_OR_RETURN(
        tag, xchacha20_poly1305_seal(key.span(), header.nonce, header_bytes, image.span()));
  }  // the key is wiped here

  std::vector<uint8_t> envelope;
  // Reserving the exact total keeps the three inserts from reallocating.
  envelope.reserve(header_bytes.size() + image.size() + tag.size());
  envelope.insert(envelope.end(), header_bytes.begin(), header_bytes.end());
  envelope.insert(envelope.end(), image.data(), image.data() + image.size());
  envelope.insert(envelope.end(), tag.begin(), tag.end());
  return envelope;  // the image buffer, holding ciphertext now, is wiped on the way out
}

Result<Database> open_vault_image(std::span<const uint8_t> envelope, const Secret& secret) {
  ZQ_ASSIGN_OR_RETURN(EnvelopeHeader header, parse_envelope_header(envelope));
  // Reported with the same text as a failed tag, and no key is derived for a secret of the other
  // kind.
  if (header.key_kind != secret.kind()) return fail(vault_error("authentication failed"));
  ZQ_ASSIGN_OR_RETURN(WipingBuffer key, derive_vault_key(secret, header.salt));

  const auto n = static_cast<size_t>(header.plaintext_length);
  // Copied because the input span is read-only and decryption works in place; the plaintext then
  // sits only in a wiping buffer.
  WipingBuffer plaintext = WipingBuffer::copy_of(envelope.subspan(kEnvelopeHeaderBytes, n));
  // The tag sits right after the n ciphertext bytes, at offset header size plus n.
  ZQ_TRY(xchacha20_poly1305_open(key.span(), header.nonce, envelope.first(kEnvelopeHeaderBytes),
                                 plaintext.span(),
                                 envelope.subspan(kEnvelopeHeaderBytes + n, kEnvelopeTagBytes)));
  // The key is not needed for the import, so it is wiped before the database is rebuilt.
  key.wipe();
  return import_image(plaintext.span());  // the plaintext is wiped on the way out
}

}  // namespace zq
