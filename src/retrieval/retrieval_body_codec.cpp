// The two bodies of a retrieval envelope: a full-text body (a corpus's documents with their
// counted terms, in ascending ID and term order; postings are rebuilt on reading) and a vector
// body (the dimensions, metric and every vector in ascending ID order). The readers check every
// count against its bound before using it and rebuild the same maps and totals the writer read.
#include <algorithm>
#include <bit>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/utf8_check.h"
#include "retrieval/envelope_bytes.h"
#include "retrieval/retrieval_envelope.h"

namespace zq {

namespace {

// Bounds the sum of per-document term counts over the whole corpus. The writer checks the corpus
// total and the reader checks its running sum, so both sides refuse at the same size.
inline constexpr uint64_t kMaxTextTermEntries = 1048576;
// The reader refuses any term longer than this many bytes. Zero-length terms are refused
// separately.
inline constexpr uint64_t kMaxEncodedTermBytes = 384;
inline constexpr uint64_t kMaxEncodedFrequency = 65536;

// Views the bytes as characters without copying, so the view is valid only while the span's
// storage lives.
std::string_view as_text(std::span<const uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

// Writes four u32 header counts, then for each document its u64 ID, token count, source length and
// term count, followed by each term as a u32 length, its bytes and a u32 frequency. The reader
// refuses IDs or terms that are not strictly ascending, so this relies on document_ids() and the
// document's terms coming out in that order. The reserve is only a size hint: for example, 3
// documents with 10 term entries reserve 16 + 60 + 160 = 236 bytes, capped at
// kMaxRetrievalEncodingBytes.
Result<std::vector<uint8_t>> encode_text_corpus(const TextCorpus& corpus) {
  const uint64_t term_entries = corpus.term_entry_count();
  if (term_entries > kMaxTextTermEntries) {
    return fail(DbError::resource_limit("persistent text term-entry limit exceeded"));
  }
  const std::vector<int64_t> ids = corpus.document_ids();
  EnvelopeWriter out;
  // Room for the usual case: the fixed fields and a short term per entry.
  out.bytes().reserve(std::min<uint64_t>(kMaxRetrievalEncodingBytes,
                                         16 + 20 * ids.size() + 16 * term_entries));
  ZQ_TRY(out.put_u32(static_cast<uint32_t>(ids.size())));
  ZQ_TRY(out.put_u32(static_cast<uint32_t>(corpus.vocabulary_size())));
  ZQ_TRY(out.put_u32(static_cast<uint32_t>(corpus.total_tokens())));
  ZQ_TRY(out.put_u32(static_cast<uint32_t>(corpus.total_source_bytes())));
  for (int64_t id : ids) {
    const TextDocument doc = *corpus.document(id);
    ZQ_TRY(out.put_u64(static_cast<uint64_t>(id)));
    ZQ_TRY(out.put_u32(static_cast<uint32_t>(doc.token_count)));
    ZQ_TRY(out.put_u32(static_cast<uint32_t>(doc.source_len)));
    ZQ_TRY(out.put_u32(static_cast<uint32_t>(doc.terms.size())));
    for (const auto& [term, frequency] : doc.terms) {
      ZQ_TRY(out.put_u32(static_cast<uint32_t>(term.size())));
      ZQ_TRY(out.put_text(term));
      ZQ_TRY(out.put_u32(frequency));
    }
  }
  return out.take();
}

// Each header count is bounded before use. Each document is then checked and restored in turn, and
// finally the rebuilt corpus's vocabulary size and totals must equal the header exactly, so the
// header can neither overstate nor understate the body.
Result<TextCorpus> decode_text_corpus(std::span<const uint8_t> body) {
  EnvelopeCursor in(body);
  ZQ_ASSIGN_OR_RETURN(const uint32_t document_count, in.read_count(kMaxTextDocuments));
  ZQ_ASSIGN_OR_RETURN(const uint32_t vocabulary_size, in.read_count(kMaxVocabularyTerms));
  ZQ_ASSIGN_OR_RETURN(const uint32_t total_tokens, in.read_count(kMaxTextCorpusBytes));
  ZQ_ASSIGN_OR_RETURN(const uint32_t total_source, in.read_count(kMaxTextCorpusBytes));

  TextCorpus corpus;
  // These views point into `body`, so `body` must outlive each restore_text_document call. The
  // vector is cleared and reused for every document.
  std::vector<std::pair<std::string_view, uint32_t>> terms;
  uint64_t term_entries = 0;
  uint64_t tokens_so_far = 0;
  uint64_t source_so_far = 0;
  int64_t previous_id = 0;
  for (uint32_t d = 0; d < document_count; ++d) {
    ZQ_ASSIGN_OR_RETURN(const uint64_t raw_id, in.read_u64());
    // Reinterprets the u64 as a two's-complement value, which undoes the writer's cast; negative
    // IDs therefore round-trip. The first ID is never compared, so any value is accepted for it.
    const auto id = static_cast<int64_t>(raw_id);
    if (d > 0 && id <= previous_id) {
      return fail(retrieval_corruption("text IDs are not strictly ordered"));
    }
    previous_id = id;
    ZQ_ASSIGN_OR_RETURN(const uint32_t token_count, in.read_count(kMaxTextDocumentBytes));
    ZQ_ASSIGN_OR_RETURN(const uint32_t source_len, in.read_count(kMaxTextDocumentBytes));
    ZQ_ASSIGN_OR_RETURN(const uint32_t term_count, in.read_count(kMaxDocumentDistinctTerms));
    term_entries += term_count;
    // Every document needs at least as many source bytes as tokens: token_count 5 with source_len
    // 3 is refused. The cumulative term-entry bound is checked before any of the document's terms
    // are read.
    if (source_len < token_count || term_entries > kMaxTextTermEntries) {
      return fail(retrieval_corruption("text document budget or length mismatch"));
    }
    terms.clear();
    uint64_t new_terms = 0;
    uint64_t frequency_sum = 0;
    for (uint32_t t = 0; t < term_count; ++t) {
      // The read accepts any u32 here; the two checks that follow refuse 0 and anything above 384
      // with their own messages.
      ZQ_ASSIGN_OR_RETURN(const uint32_t length, in.read_count(UINT32_MAX));
      if (length == 0) return fail(retrieval_corruption("empty encoded token"));
      if (length > kMaxEncodedTermBytes) {
        return fail(retrieval_corruption("encoded count exceeds limit"));
      }
      ZQ_ASSIGN_OR_RETURN(const std::span<const uint8_t> bytes, in.take(length));
      const std::string_view term = as_text(bytes);
      if (!is_valid_utf8(bytes)) return fail(retrieval_corruption("token is not UTF-8"));
      // Comparison is bytewise on the views, and `<=` also refuses duplicates: "apple" followed by
      // "apple" fails, as does "b" followed by "a".
      if (!terms.empty() && term <= terms.back().first) {
        return fail(retrieval_corruption("tokens are not strictly ordered"));
      }
      ZQ_ASSIGN_OR_RETURN(const uint32_t frequency, in.read_count(kMaxEncodedFrequency));
      frequency_sum += frequency;
      // Frequencies accumulate against the document's token count. With token_count 4, frequencies
      // 3 then 2 fail at the second term, because 5 > 4.
      if (frequency == 0 || frequency_sum > token_count) {
        return fail(retrieval_corruption("invalid token frequency"));
      }
      // The corpus is not updated until restore_text_document runs, and terms within a document
      // are strictly ordered, so new_terms counts each unseen term exactly once. The `>=` keeps
      // the vocabulary at most kMaxVocabularyTerms after the document is added.
      if (corpus.document_frequency(term) == 0) {
        if (corpus.vocabulary_size() + new_terms >= kMaxVocabularyTerms) {
          return fail(retrieval_corruption("corpus term limit"));
        }
        ++new_terms;
      }
      terms.emplace_back(term, frequency);
    }
    // Requires an exact total, so term_count 0 with a nonzero token count is also refused here.
    if (frequency_sum != token_count) {
      return fail(retrieval_corruption("document token total mismatch"));
    }
    tokens_so_far += token_count;
    source_so_far += source_len;
    // Running totals may only approach the header values while documents are still being read;
    // exact equality is checked after the loop.
    if (tokens_so_far > total_tokens || source_so_far > total_source) {
      return fail(retrieval_corruption("text corpus total mismatch"));
    }
    restore_text_document(corpus, id, terms, token_count, source_len);
  }
  ZQ_TRY(in.finish());
  if (corpus.vocabulary_size() != vocabulary_size || corpus.total_tokens() != total_tokens ||
      corpus.total_source_bytes() != total_source) {
    return fail(retrieval_corruption("text corpus metadata mismatch"));
  }
  return corpus;
}

// Writes a 12-byte header: u32 dimensions, u32 count, the metric byte as enum value + 1, and three
// zero bytes. Each vector follows as its u64 ID and one u32 per component. The reserve equals the
// exact size the decoder demands: 2 vectors of 3 dimensions give 12 + 2 × (8 + 12) = 52 bytes.
Result<std::vector<uint8_t>> encode_vector_index(const VectorIndex& index) {
  EnvelopeWriter out;
  const std::vector<int64_t> ids = index.ids();
  ZQ_TRY(out.put_u32(static_cast<uint32_t>(index.dimensions())));
  ZQ_TRY(out.put_u32(static_cast<uint32_t>(ids.size())));
  ZQ_TRY(out.put_u8(static_cast<uint8_t>(static_cast<uint8_t>(index.metric()) + 1)));
  for (int i = 0; i < 3; ++i) ZQ_TRY(out.put_u8(0));
  out.bytes().reserve(12 + ids.size() * (8 + 4 * index.dimensions()));
  for (int64_t id : ids) {
    ZQ_TRY(out.put_u64(static_cast<uint64_t>(id)));
    const std::span<const float> vector = *index.find(id);
    for (float component : vector) {
      // bit_cast keeps the exact bit pattern, including signed zero and NaN payloads, so
      // components round-trip bit for bit.
      ZQ_TRY(out.put_u32(std::bit_cast<uint32_t>(component)));
    }
  }
  return out.take();
}

// The caller passes the definition's dimensions and metric, and the stored header must match them
// rather than stand alone.
Result<VectorIndex> decode_vector_index(std::span<const uint8_t> body, uint64_t dimensions,
                                        VectorMetric metric) {
  EnvelopeCursor in(body);
  ZQ_ASSIGN_OR_RETURN(const uint32_t stored_dimensions, in.read_count(kMaxVectorDimensions));
  ZQ_ASSIGN_OR_RETURN(const uint32_t count, in.read_count(kMaxIndexVectors));
  ZQ_ASSIGN_OR_RETURN(const uint8_t metric_byte, in.read_u8());
  const DbError mismatch = retrieval_corruption("vector header/definition mismatch");
  if (stored_dimensions == 0 || stored_dimensions != dimensions ||
      metric_byte != static_cast<uint8_t>(metric) + 1) {
    return fail(mismatch);
  }
  ZQ_ASSIGN_OR_RETURN(const std::span<const uint8_t> reserved, in.take(3));
  if (reserved[0] != 0 || reserved[1] != 0 || reserved[2] != 0) return fail(mismatch);
  // The product is computed in 64 bits so two large u32 values cannot wrap before the comparison.
  if (uint64_t{stored_dimensions} * count > kMaxIndexComponents) {
    return fail(retrieval_corruption("vector scalar budget"));
  }
  // The body length must equal the header's exact extent, e.g. 52 bytes for 2 vectors of 3
  // dimensions, so no vector can be short and no bytes can trail.
  if (body.size() != 12 + uint64_t{count} * (8 + 4 * uint64_t{stored_dimensions})) {
    return fail(retrieval_corruption("vector extent/count mismatch"));
  }
  VectorIndex index(dimensions, metric);
  index.reserve(count);
  // One scratch buffer is refilled for each vector and handed to insert_vector.
  std::vector<float> components(stored_dimensions);
  int64_t previous_id = 0;
  for (uint32_t v = 0; v < count; ++v) {
    ZQ_ASSIGN_OR_RETURN(const uint64_t raw_id, in.read_u64());
    const auto id = static_cast<int64_t>(raw_id);
    if (v > 0 && id <= previous_id) {
      return fail(retrieval_corruption("vector IDs are not strictly ordered"));
    }
    previous_id = id;
    ZQ_ASSIGN_OR_RETURN(const std::span<const uint8_t> bytes, in.take(4 * uint64_t{stored_dimensions}));
    for (uint32_t c = 0; c < stored_dimensions; ++c) {
      components[c] = std::bit_cast<float>(load_u32(bytes.data() + 4 * c));
    }
    // Any refusal by the index, such as a bad component or ID, becomes a corruption error that
    // carries the index's own text.
    if (VectorResult<void> inserted = insert_vector(index, id, components); !inserted) {
      return fail(retrieval_corruption(vector_error_text(inserted.error())));
    }
  }
  return index;
}

}  // namespace zq
