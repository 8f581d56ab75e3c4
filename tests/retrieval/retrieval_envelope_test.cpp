// The ZQRIDX envelope: round trips that are byte-identical, the checksum guarding every byte,
// the reader's checks on consistent but invalid envelopes (re-signed after damage), and the
// writer's limits.
#include "retrieval/retrieval_envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/endian.h"
#include "db/persistent_index_json.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;

// A valid full-text definition with one text column. Its canonical JSON is the ft definition in
// the hand-assembled envelopes below, and the identifier case removes its "notes_ft" string.
RetrievalIndexDefinition text_definition() {
  return RetrievalIndexDefinition{"notes_ft", "notes", "id",
                                  RetrievalIndexKind{RetrievalIndexKind::FullText{{"body"}}}};
}

// A vector definition of dimension 3, matching the VectorIndex that vector_index builds; the
// metric defaults to cosine.
RetrievalIndexDefinition vector_definition(VectorMetric metric = VectorMetric::Cosine) {
  return RetrievalIndexDefinition{
      "notes_vec", "notes", "id",
      RetrievalIndexKind{RetrievalIndexKind::Vector{"embedding", metric, 3}}};
}

// Builds a text index with generation 42. For each document it records a blake3 of the text and
// its byte size, and it sums the sizes into source_bytes.
PersistentRetrievalIndex text_index(const std::vector<std::pair<int64_t, std::string>>& docs) {
  PersistentRetrievalIndex index;
  index.body = TextCorpus{};
  index.definition = text_definition();
  index.generation = 42;
  for (const auto& [id, text] : docs) {
    EXPECT_TRUE(add_text_document(std::get<TextCorpus>(index.body), id, text));
    index.sources[id] = SourceEntry{blake3(text), text.size()};
    index.source_bytes += text.size();
  }
  return index;
}

// The vector counterpart, with generation 7. Its source records hash the decimal id and use a
// fixed size of 12, so the same input always yields the same records.
PersistentRetrievalIndex vector_index(const std::vector<std::pair<int64_t, std::vector<float>>>& vs) {
  PersistentRetrievalIndex index;
  index.body = VectorIndex(3, VectorMetric::Cosine);
  index.definition = vector_definition();
  index.generation = 7;
  for (const auto& [id, v] : vs) {
    EXPECT_TRUE(insert_vector(std::get<VectorIndex>(index.body), id, v));
    index.sources[id] = SourceEntry{blake3(std::to_string(id)), 12};
  }
  return index;
}

// Encodes, or records the failure and returns no bytes, so a failed encode also shows up as a byte
// mismatch in the caller.
std::vector<uint8_t> must_encode(const PersistentRetrievalIndex& index) {
  Result<std::vector<uint8_t>> bytes = encode_retrieval_envelope(index);
  EXPECT_TRUE(bytes) << error_text(bytes);
  return bytes ? *bytes : std::vector<uint8_t>{};
}

// Recomputes the closing checksum, so the reader gets past it to the damage behind it.
void resign(std::vector<uint8_t>& bytes) {
  // The checksum is blake3 over every byte before the last 32, which hold it, so the bytes must be
  // at least 32 long.
  const Digest d = blake3(std::span<const uint8_t>(bytes.data(), bytes.size() - 32));
  std::copy(d.begin(), d.end(), bytes.end() - 32);
}

// An envelope assembled from its parts, with a valid checksum.
std::vector<uint8_t> assemble(uint8_t kind, const std::string& definition,
                              const std::vector<uint8_t>& body, uint8_t reserved = 0) {
  // The header: six magic letters, two zero bytes, version 1 at offset 8, a zero at 9, the kind at
  // 10 (1 for text, 2 for vector in these tests) and the reserved byte at 11.
  std::vector<uint8_t> out = {'Z', 'Q', 'R', 'I', 'D', 'X', 0, 0, 1, 0, kind, reserved};
  // Room for a 64-bit field at offset 12, written as 1, and the 32-bit definition length at offset
  // 20.
  out.resize(out.size() + 8 + 4);
  store_u64(out.data() + 12, 1);
  store_u32(out.data() + 20, static_cast<uint32_t>(definition.size()));
  out.insert(out.end(), definition.begin(), definition.end());
  // Thirty-two bytes left zero, then the 32-bit body length. With an empty definition and body,
  // the envelope is 12 + 8 + 4 + 32 + 4 + 32 = 92 bytes, the shortest length the reader accepts.
  out.resize(out.size() + 32 + 4);
  store_u32(out.data() + out.size() - 4, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  // Space for the checksum, which resign fills in.
  out.resize(out.size() + 32);
  resign(out);
  return out;
}

// Reduces a decode to its error text, or "<ok>" on success.
std::string decode_error(const std::vector<uint8_t>& bytes) {
  return error_text(decode_retrieval_envelope(bytes));
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  out.resize(out.size() + 4);
  store_u32(out.data() + out.size() - 4, v);
}
void put64(std::vector<uint8_t>& out, uint64_t v) {
  out.resize(out.size() + 8);
  store_u64(out.data() + out.size() - 8, v);
}
// A term as stored in a document: a 32-bit length, the bytes, then a 32-bit frequency.
void put_term(std::vector<uint8_t>& out, const std::string& term, uint32_t frequency) {
  put32(out, static_cast<uint32_t>(term.size()));
  out.insert(out.end(), term.begin(), term.end());
  put32(out, frequency);
}

// Decoding and then re-encoding must reproduce the bytes exactly. This shows the encoding is
// deterministic and the decoder keeps everything the encoder writes. The documents include a
// negative id, non-ASCII text and an empty text.
TEST(RetrievalEnvelopeTest, RoundTripsAreByteIdentical) {
  const PersistentRetrievalIndex text =
      text_index({{-5, "Hello, WORLD! hello"}, {3, "Straße und ΟΔΟΣ"}, {900, ""}});
  const std::vector<uint8_t> bytes = must_encode(text);
  Result<RetrievalEnvelope> decoded = decode_retrieval_envelope(bytes);
  ASSERT_TRUE(decoded) << error_text(decoded);
  EXPECT_EQ(decoded->definition, text.definition);
  EXPECT_EQ(decoded->generation, 42u);
  EXPECT_EQ(decoded->source_digest, compute_source_digest(text));
  const TextCorpus& corpus = std::get<TextCorpus>(decoded->body);
  const TextCorpus& original = std::get<TextCorpus>(text.body);
  EXPECT_EQ(corpus.document_ids(), original.document_ids());
  EXPECT_EQ(corpus.vocabulary(), original.vocabulary());
  EXPECT_EQ(corpus.total_tokens(), original.total_tokens());
  EXPECT_EQ(corpus.total_source_bytes(), original.total_source_bytes());
  EXPECT_EQ(corpus.document(-5), original.document(-5));
  // Both occurrences of hello are in document -5 alone, so the document frequency is 1 however
  // often the term repeats there.
  EXPECT_EQ(corpus.document_frequency("hello"), 1u);

  PersistentRetrievalIndex again = text;
  again.body = corpus;
  EXPECT_EQ(must_encode(again), bytes);

  // A negative id and a component near the bottom of float range must both survive re-encoding bit
  // for bit.
  const PersistentRetrievalIndex vec = vector_index({{2, {1, 0, 0}}, {-1, {0.5f, -2, 1e-30f}}});
  const std::vector<uint8_t> vec_bytes = must_encode(vec);
  Result<RetrievalEnvelope> vec_decoded = decode_retrieval_envelope(vec_bytes);
  ASSERT_TRUE(vec_decoded) << error_text(vec_decoded);
  PersistentRetrievalIndex vec_again = vec;
  vec_again.body = std::get<VectorIndex>(vec_decoded->body);
  EXPECT_EQ(must_encode(vec_again), vec_bytes);
}

// Empty indexes encode to fixed bodies: 16 zero bytes for text, and three 32-bit fields for
// vectors, laid out like empty_vec in the next test.
TEST(RetrievalEnvelopeTest, EmptyIndexesHaveFixedBodiesAndTheDomainDigest) {
  const PersistentRetrievalIndex text = text_index({});
  Result<std::vector<uint8_t>> body = encode_text_corpus(std::get<TextCorpus>(text.body));
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, std::vector<uint8_t>(16, 0));
  Result<std::vector<uint8_t>> vec_body =
      encode_vector_index(std::get<VectorIndex>(vector_index({}).body));
  ASSERT_TRUE(vec_body);
  EXPECT_EQ(vec_body->size(), 12u);
  // With no sources, the digest is the same for both kinds even though definition, kind and
  // generation differ; adding one source changes it.
  EXPECT_EQ(compute_source_digest(text), compute_source_digest(vector_index({})));
  EXPECT_NE(compute_source_digest(text), compute_source_digest(text_index({{1, "a"}})));
  EXPECT_EQ(decode_error(must_encode(text)), "<ok>");
}

TEST(RetrievalEnvelopeTest, EveryFlippedByteIsTheChecksumError) {
  // Flipping the low bit of any byte, whether in the header, the body or the checksum itself,
  // yields the checksum error. So the checksum is verified before the magic or anything else is
  // parsed.
  const std::vector<uint8_t> bytes = must_encode(text_index({{1, "alpha beta"}, {2, "gamma"}}));
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::vector<uint8_t> damaged = bytes;
    damaged[i] ^= 0x01;
    ASSERT_EQ(decode_error(damaged), "data corruption: persistent retrieval: envelope checksum mismatch")
        << "byte " << i;
  }
  // The length is checked before the checksum: 91 is one byte under the 92-byte minimum, and
  // 33554433 is one byte over 32 MiB.
  EXPECT_EQ(decode_error(std::vector<uint8_t>(91, 0)),
            "data corruption: persistent retrieval: invalid envelope length");
  EXPECT_EQ(decode_error(std::vector<uint8_t>(33554433, 0)),
            "data corruption: persistent retrieval: invalid envelope length");
  // Ninety-two zero bytes with a valid checksum pass the length and checksum checks and fail first
  // on the magic.
  std::vector<uint8_t> minimal(92, 0);
  resign(minimal);
  EXPECT_EQ(decode_error(minimal),
            "data corruption: persistent retrieval: unsupported index magic or version");
}

// Each damaged envelope is re-signed or assembled with a valid checksum, so the reader reaches the
// check that names the defect.
TEST(RetrievalEnvelopeTest, ConsistentButInvalidEnvelopesNameTheirDefect) {
  const std::string ft = canonical_definition_json(text_definition());
  const std::string vec = canonical_definition_json(vector_definition());
  // The empty bodies: 16 zero bytes for text, and for vectors a dimension of 3, no vectors and a
  // metric value of 1, which the cosine definition accepts.
  const std::vector<uint8_t> empty_text(16, 0);
  std::vector<uint8_t> empty_vec = {3, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0};

  // One document, id 5, with a single term "a", while the header's second count says 2, so the
  // counts disagree.
  std::vector<uint8_t> extra_vocabulary = {1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  put64(extra_vocabulary, 5);
  put32(extra_vocabulary, 1);
  put32(extra_vocabulary, 1);
  put32(extra_vocabulary, 1);
  put_term(extra_vocabulary, "a", 1);

  // Two term-free documents with ids 5 then 4; ids must strictly increase.
  std::vector<uint8_t> descending = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int64_t id : {5, 4}) {
    put64(descending, static_cast<uint64_t>(id));
    put32(descending, 0);
    put32(descending, 0);
    put32(descending, 0);
  }

  // One document holding the term "a" twice. Terms must strictly increase, so a repeat is refused
  // just like a descending pair.
  std::vector<uint8_t> repeated_term = {1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0};
  put64(repeated_term, 1);
  put32(repeated_term, 2);
  put32(repeated_term, 2);
  put32(repeated_term, 2);
  put_term(repeated_term, "a", 1);
  put_term(repeated_term, "a", 1);

  // The count is raised to 1 and one vector of three zero floats follows; it is refused because
  // cosine vectors must be nonzero.
  std::vector<uint8_t> zero_vector = empty_vec;
  zero_vector[4] = 1;
  put64(zero_vector, 1);
  for (int i = 0; i < 3; ++i) put32(zero_vector, 0);
  // The metric field is set to 0, which differs from the value the cosine definition needs.
  std::vector<uint8_t> metric_zero = empty_vec;
  metric_zero[8] = 0;

  // One extra byte is placed between the body and the checksum. The body length field still says
  // 16, so the byte is left over after the body.
  std::vector<uint8_t> with_trailing = assemble(1, ft, empty_text);
  with_trailing.insert(with_trailing.end() - 32, 0);
  resign(with_trailing);
  std::vector<uint8_t> bad_version = assemble(1, ft, empty_text);
  bad_version[8] = 2;
  resign(bad_version);

  // A space after the opening brace is still valid JSON but no longer canonical, and the reader
  // refuses it.
  std::string spaced = ft;
  spaced.insert(1, " ");
  // Emptying the identifier fails when the definition is parsed, and that error keeps its line and
  // column.
  std::string bad_identifier = ft;
  bad_identifier.replace(bad_identifier.find("notes_ft"), 8, "");
  // Two equal text columns still encode canonically but fail definition validation, whose schema
  // message the reader passes on.
  RetrievalIndexDefinition duplicate = text_definition();
  std::get<RetrievalIndexKind::FullText>(duplicate.index.form).text_columns = {"a", "a"};

  // The definition length field is set to 8193, one over 8 KiB, which the reader refuses as a
  // count over its limit.
  std::vector<uint8_t> long_definition = assemble(1, ft, empty_text);
  store_u32(long_definition.data() + 20, 8193);
  resign(long_definition);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  const Case cases[] = {
      {"version", bad_version, "unsupported index magic or version"},
      {"reserved", assemble(1, ft, empty_text, 1), "nonzero reserved header byte"},
      {"definition length", long_definition, "encoded count exceeds limit"},
      {"whitespace", assemble(1, spaced, empty_text), "noncanonical or mismatched definition"},
      {"kind byte", assemble(2, ft, empty_text), "noncanonical or mismatched definition"},
      {"identifier", assemble(1, bad_identifier, empty_text),
       "invalid persistent retrieval identifier at line 1 column 10"},
      {"validation", assemble(1, canonical_definition_json(duplicate), empty_text),
       "schema error: full-text indexes require 1–16 distinct text columns"},
      {"trailing", with_trailing, "trailing index bytes"},
      {"vocabulary", assemble(1, ft, extra_vocabulary), "text corpus metadata mismatch"},
      {"descending", assemble(1, ft, descending), "text IDs are not strictly ordered"},
      {"repeated term", assemble(1, ft, repeated_term), "tokens are not strictly ordered"},
      {"zero vector", assemble(2, vec, zero_vector),
       "vectors must match dimensions and contain finite values; cosine vectors must be nonzero"},
      {"metric byte", assemble(2, vec, metric_zero), "vector header/definition mismatch"},
      {"vector count", assemble(2, vec, std::vector<uint8_t>(empty_vec.begin(), empty_vec.end() - 1)),
       "truncated or overflowing index extent"},
  };
  // Every decoder error carries the same data-corruption prefix.
  for (const Case& c : cases) {
    EXPECT_EQ(decode_error(c.bytes), "data corruption: persistent retrieval: " + c.message)
        << c.what;
  }
  // The unaltered assemblies decode, so each failure above comes from its single change.
  EXPECT_EQ(decode_error(assemble(1, ft, empty_text)), "<ok>");
  EXPECT_EQ(decode_error(assemble(2, vec, empty_vec)), "<ok>");
}

TEST(RetrievalEnvelopeTest, WriterLimits) {
  // Sixteen distinct columns of escaped quotes: a valid definition whose canonical text passes
  // 8 KiB.
  RetrievalIndexDefinition wide = text_definition();
  // Each column is 255 quotes and a letter, 256 bytes. Escaping doubles the quotes, so sixteen
  // columns push the canonical text past 8192 bytes.
  auto& columns = std::get<RetrievalIndexKind::FullText>(wide.index.form).text_columns;
  columns.clear();
  for (char c = 'a'; c < 'a' + 16; ++c) columns.push_back(std::string(255, '"') + c);
  PersistentRetrievalIndex index = text_index({});
  index.definition = wide;
  EXPECT_EQ(error_text(encode_retrieval_envelope(index)),
            "data corruption: persistent retrieval: definition exceeds 8 KiB");

  // A body that does not match the definition's kind.
  PersistentRetrievalIndex mismatched = vector_index({});
  // A vector definition paired with an empty text body; the encoder refuses to write it.
  mismatched.body = TextCorpus{};
  EXPECT_EQ(error_text(encode_retrieval_envelope(mismatched)),
            "data corruption: persistent retrieval: index data is unavailable");

  // 257 documents of the same 4,096 distinct terms: 1,052,672 term entries.
  std::string text;
  // Each document holds the 4096 distinct terms t0 to t4095.
  for (int t = 0; t < 4096; ++t) text += "t" + std::to_string(t) + " ";
  TextCorpus corpus;
  for (int64_t id = 0; id < 257; ++id) ASSERT_TRUE(add_text_document(corpus, id, text));
  // All 257 adds succeeded, so the limit is enforced when encoding, not when documents are added.
  EXPECT_EQ(error_text(encode_text_corpus(corpus)),
            "query resource limit exceeded: persistent text term-entry limit exceeded");
  // The remaining 256 documents give 256 × 4096 = 1,048,576 term entries, which encode.
  remove_text_document(corpus, 0);
  EXPECT_EQ(error_text(encode_text_corpus(corpus)), "<ok>");
}

}  // namespace
}  // namespace zq
