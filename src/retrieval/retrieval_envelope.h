// The "ZQRIDX" envelope: the one blob a persistent retrieval index is published as, holding its
// canonical definition, generation, the digest of its sources and its body (a text corpus or a
// vector index), closed by a BLAKE3 checksum of everything before it. Little-endian throughout.
//
// Writing and reading are pure functions of their input. The reader trusts nothing: every count
// is bounded before it is used and every defect is Corruption "persistent retrieval: {}". The
// loader compares what it reads against a rebuild from the table, so the table stays the
// authority and the envelope only proves that catalog and table agree.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/hash.h"
#include "db/persistent_index.h"
#include "search/index_definition.h"
#include "search/text_corpus.h"
#include "search/vector_index.h"

namespace zq {

inline constexpr uint64_t kMinRetrievalEnvelopeBytes = 92;
inline constexpr uint64_t kMaxRetrievalEnvelopeBytes = 33554432;

struct RetrievalEnvelope {
  RetrievalIndexDefinition definition;
  uint64_t generation = 0;
  Digest source_digest{};
  RetrievalIndexBody body;
};

Result<std::vector<uint8_t>> encode_retrieval_envelope(const PersistentRetrievalIndex& index);
Result<RetrievalEnvelope> decode_retrieval_envelope(std::span<const uint8_t> bytes);

// The digest binding an index to the rows it was built from: a fixed domain text, then each
// source's ID, document hash and size in ascending ID order.
Digest compute_source_digest(const PersistentRetrievalIndex& index);

// The two bodies, deterministic: equal indexes give equal bytes.
Result<std::vector<uint8_t>> encode_text_corpus(const TextCorpus& corpus);
Result<std::vector<uint8_t>> encode_vector_index(const VectorIndex& index);
Result<TextCorpus> decode_text_corpus(std::span<const uint8_t> body);
Result<VectorIndex> decode_vector_index(std::span<const uint8_t> body, uint64_t dimensions,
                                        VectorMetric metric);

}  // namespace zq
