// The catalog-facing records of persistent retrieval indexes: Descriptor, the published record of
// one index in the manifest's `retrieval_indexes`; RetrievalIndexStatus, its record in the
// storage status report; and PersistentRetrievalIndex, the live state of one named index kept in
// the database's retrieval index map.
//
// Plain data: copies are independent. Building, upkeep and the envelope live in the retrieval
// module, which the database reaches through db/retrieval_hooks.h; this header only says what an
// index holds.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "base/hash.h"
#include "search/index_definition.h"
#include "search/text_corpus.h"
#include "search/vector_index.h"

namespace zq {

struct Descriptor {
  RetrievalIndexDefinition definition;
  uint64_t cas_id = 0;  // position of the envelope blob in the manifest's cas_hashes
  uint64_t encoded_bytes = 0;
  uint64_t document_count = 0;
  uint64_t generation = 0;
  uint64_t rebuild_count = 0;
  bool operator==(const Descriptor&) const = default;
};

// One index's record in the storage status report.
struct RetrievalIndexStatus {
  RetrievalIndexDefinition definition;
  uint64_t document_count = 0;
  uint64_t source_bytes = 0;
  uint64_t persisted_bytes = 0;  // encoded_bytes of the published descriptor, 0 without one
  uint64_t generation = 0;
  uint64_t snapshot_transaction = 0;
  bool pending_write = false;
  uint64_t rebuild_count = 0;
};

// What one indexed document contributed: the digest of its source values and the bytes charged
// to the index's source budget.
struct SourceEntry {
  Digest document_hash{};
  uint64_t source_size = 0;
  bool operator==(const SourceEntry&) const = default;
};

// The index data: a corpus for a full-text index, a vector index for a vector index.
using RetrievalIndexBody = std::variant<TextCorpus, VectorIndex>;

struct PersistentRetrievalIndex {
  RetrievalIndexBody body;
  RetrievalIndexDefinition definition;
  // The catalog record of the last envelope stored for this index; absent until the first publish.
  std::optional<Descriptor> published;
  // The database's logical clock when the content last changed (or the index was built).
  uint64_t generation = 0;
  uint64_t rebuild_count = 0;
  // One entry per indexed document; its keys are exactly the body's document IDs.
  std::map<int64_t, SourceEntry> sources;
  uint64_t source_bytes = 0;  // sum of the entries' source_size
  // Changed since its last publish: the next publish encodes it.
  bool pending_write = false;

  uint64_t document_count() const { return sources.size(); }
};

// The database's retrieval index map: every named index by its name.
using RetrievalIndexMap = std::map<std::string, PersistentRetrievalIndex, std::less<>>;

}  // namespace zq
