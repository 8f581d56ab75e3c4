/*
 * Builds and reads the envelope as a fixed sequence: an 8-byte magic, u16 version, kind byte, zero
 * byte, u64 generation, length-prefixed canonical definition JSON, 32-byte source digest,
 * length-prefixed body, and a trailing BLAKE3 checksum of all earlier bytes. Encoding picks the
 * body encoder by the definition's kind. Decoding checks the length and checksum before reading
 * any field, then re-canonicalises the parsed definition and hands the body to the decoder for
 * that kind.
 */
#include "retrieval/retrieval_envelope.h"

#include <array>
#include <string>
#include <string_view>

#include "db/persistent_index_json.h"
#include "json/json_reader.h"
#include "retrieval/envelope_bytes.h"

namespace zq {

namespace {

// All eight bytes, including the two trailing zeros, are compared on reading.
constexpr std::array<uint8_t, 8> kMagic = {'Z', 'Q', 'R', 'I', 'D', 'X', 0, 0};
constexpr uint16_t kEnvelopeVersion = 1;
constexpr uint8_t kFullTextKind = 1;
constexpr uint8_t kVectorKind = 2;
constexpr uint64_t kMaxDefinitionBytes = 8192;
// Matches BLAKE3's default 32-byte output and is appended after all other bytes.
constexpr size_t kChecksumBytes = 32;
// Hashed first into every source digest and nowhere else: 29 bytes.
constexpr std::string_view kSourceDigestDomain = "zanquill retrieval sources v1";
static_assert(kSourceDigestDomain.size() == 29);

bool is_full_text(const RetrievalIndexDefinition& definition) {
  return std::holds_alternative<RetrievalIndexKind::FullText>(definition.index.form);
}

std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

// Hashes the domain text, then one fixed 48-byte entry per source, in the iteration order of
// `sources`. Fixed-width entries need no separators.
Digest compute_source_digest(const PersistentRetrievalIndex& index) {
  Blake3Hasher hasher;
  hasher.update(as_bytes(kSourceDigestDomain));
  // Entry layout is ID at offset 0, document hash at 8, and source size at 40, for 48 bytes in
  // total.
  uint8_t entry[8 + 32 + 8];
  for (const auto& [id, source] : index.sources) {
    store_u64(entry, static_cast<uint64_t>(id));
    std::copy(source.document_hash.begin(), source.document_hash.end(), entry + 8);
    store_u64(entry + 40, source.source_size);
    hasher.update(entry);
  }
  return hasher.finalize();
}

// The fixed part adds up to 92 bytes: magic 8, version 2, kind 1, reserved 1, generation 8,
// definition length 4, digest 32, body length 4 and checksum 32. This equals
// kMinRetrievalEnvelopeBytes.
Result<std::vector<uint8_t>> encode_retrieval_envelope(const PersistentRetrievalIndex& index) {
  const std::string definition = canonical_definition_json(index.definition);
  if (definition.size() > kMaxDefinitionBytes) {
    return fail(retrieval_corruption("definition exceeds 8 KiB"));
  }
  const bool full_text = is_full_text(index.definition);
  std::vector<uint8_t> body;
  if (full_text) {
    const auto* corpus = std::get_if<TextCorpus>(&index.body);
    // The stored body must be the variant the definition's kind calls for; a mismatch fails rather
    // than writing a wrong kind byte.
    if (corpus == nullptr) return fail(retrieval_corruption("index data is unavailable"));
    ZQ_ASSIGN_OR_RETURN(body, encode_text_corpus(*corpus));
  } else {
    const auto* vectors = std::get_if<VectorIndex>(&index.body);
    if (vectors == nullptr) return fail(retrieval_corruption("index data is unavailable"));
    ZQ_ASSIGN_OR_RETURN(body, encode_vector_index(*vectors));
  }

  EnvelopeWriter out;
  out.bytes().reserve(std::min<uint64_t>(kMaxRetrievalEncodingBytes,
                                         92 + definition.size() + body.size()));
  ZQ_TRY(out.put_bytes(kMagic));
  ZQ_TRY(out.put_u16(kEnvelopeVersion));
  ZQ_TRY(out.put_u8(full_text ? kFullTextKind : kVectorKind));
  ZQ_TRY(out.put_u8(0));
  ZQ_TRY(out.put_u64(index.generation));
  ZQ_TRY(out.put_u32(static_cast<uint32_t>(definition.size())));
  ZQ_TRY(out.put_text(definition));
  ZQ_TRY(out.put_bytes(compute_source_digest(index)));
  // Checked before the length is narrowed to u32, so the written length is exact.
  if (body.size() > kMaxRetrievalEncodingBytes) {
    return fail(DbError::resource_limit("persistent retrieval encoding exceeds 32 MiB"));
  }
  ZQ_TRY(out.put_u32(static_cast<uint32_t>(body.size())));
  ZQ_TRY(out.put_bytes(body));
  if (out.bytes().size() + kChecksumBytes > kMaxRetrievalEncodingBytes) {
    return fail(DbError::resource_limit("persistent retrieval envelope exceeds 32 MiB"));
  }
  // The checksum covers every byte written so far and is appended last, which is the layout the
  // decoder splits at the end.
  const Digest checksum = blake3(std::span<const uint8_t>(out.bytes()));
  out.bytes().insert(out.bytes().end(), checksum.begin(), checksum.end());
  return out.take();
}

Result<RetrievalEnvelope> decode_retrieval_envelope(std::span<const uint8_t> bytes) {
  if (bytes.size() < kMinRetrievalEnvelopeBytes || bytes.size() > kMaxRetrievalEnvelopeBytes) {
    return fail(retrieval_corruption("invalid envelope length"));
  }
  // The minimum length of 92 guarantees this subtraction cannot underflow.
  const std::span<const uint8_t> content = bytes.first(bytes.size() - kChecksumBytes);
  const Digest checksum = blake3(content);
  if (!std::equal(checksum.begin(), checksum.end(), bytes.end() - kChecksumBytes)) {
    return fail(retrieval_corruption("envelope checksum mismatch"));
  }

  EnvelopeCursor in(content);
  ZQ_ASSIGN_OR_RETURN(const std::span<const uint8_t> magic, in.take(kMagic.size()));
  ZQ_ASSIGN_OR_RETURN(const uint16_t version, in.read_u16());
  if (!std::equal(magic.begin(), magic.end(), kMagic.begin()) || version != kEnvelopeVersion) {
    return fail(retrieval_corruption("unsupported index magic or version"));
  }
  ZQ_ASSIGN_OR_RETURN(const uint8_t kind, in.read_u8());
  ZQ_ASSIGN_OR_RETURN(const uint8_t reserved, in.read_u8());
  if (reserved != 0) return fail(retrieval_corruption("nonzero reserved header byte"));

  RetrievalEnvelope envelope;
  ZQ_ASSIGN_OR_RETURN(envelope.generation, in.read_u64());
  ZQ_ASSIGN_OR_RETURN(const uint32_t definition_length, in.read_count(kMaxDefinitionBytes));
  ZQ_ASSIGN_OR_RETURN(const std::span<const uint8_t> definition_bytes,
                      in.take(definition_length));
  const std::string_view definition_text(reinterpret_cast<const char*>(definition_bytes.data()),
                                         definition_bytes.size());
  JsonResult<JsonDocument> document = parse_json(definition_text);
  if (!document) return fail(retrieval_corruption(document.error().to_string()));
  JsonResult<RetrievalIndexDefinition> definition =
      read_retrieval_index_definition(document->root());
  if (!definition) return fail(retrieval_corruption(definition.error().to_string()));
  if (Status valid = validate_retrieval_index_definition(*definition); !valid) {
    return fail(retrieval_corruption(format_error(valid.error())));
  }
  const bool full_text = is_full_text(*definition);
  // The definition is rebuilt into canonical JSON and compared byte for byte, so a differently
  // spelled but equal definition is refused. The kind byte must also agree with the definition.
  if (kind != (full_text ? kFullTextKind : kVectorKind) ||
      canonical_definition_json(*definition) != definition_text) {
    return fail(retrieval_corruption("noncanonical or mismatched definition"));
  }
  envelope.definition = std::move(*definition);

  ZQ_ASSIGN_OR_RETURN(const std::span<const uint8_t> digest, in.take(envelope.source_digest.size()));
  std::copy(digest.begin(), digest.end(), envelope.source_digest.begin());
  // The body length is bounded by the whole envelope's maximum; take then fails if fewer bytes
  // remain, and finish runs after the body is taken.
  ZQ_ASSIGN_OR_RETURN(const uint32_t body_length, in.read_count(kMaxRetrievalEnvelopeBytes));
  ZQ_ASSIGN_OR_RETURN(const std::span<const uint8_t> body, in.take(body_length));
  ZQ_TRY(in.finish());

  if (full_text) {
    ZQ_ASSIGN_OR_RETURN(TextCorpus corpus, decode_text_corpus(body));
    envelope.body = std::move(corpus);
  } else {
    // The decoded definition, not the body's own header, supplies the dimensions and metric that
    // the vector body must match.
    const auto& vector = std::get<RetrievalIndexKind::Vector>(envelope.definition.index.form);
    ZQ_ASSIGN_OR_RETURN(VectorIndex index,
                        decode_vector_index(body, vector.dimensions, vector.metric));
    envelope.body = std::move(index);
  }
  return envelope;
}

}  // namespace zq
