// The catalog-facing records of persistent retrieval indexes: Descriptor, the published record of
// one index in the manifest's `retrieval_indexes`; RetrievalIndexStatus, its record in the
// storage status report; and PersistentRetrievalIndex, the live state of one named index kept in
// the database's retrieval index map.
//
// Only the fields the catalog (open, load, publish, status report) reads or writes are here; the
// index bodies, their envelope and their upkeep belong to the retrieval module. Plain data:
// copies are independent.
#pragma once

#include <cstdint>
#include <optional>

#include "retrieval/definition.h"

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

struct PersistentRetrievalIndex {
  RetrievalIndexDefinition definition;
  // Changed since its last publish: the next publish encodes it.
  bool pending_write = false;
  std::optional<Descriptor> published;
  uint64_t document_count = 0;
  uint64_t source_bytes = 0;
  uint64_t generation = 0;
  uint64_t rebuild_count = 0;
};

}  // namespace zq
