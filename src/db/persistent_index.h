// The catalog-facing records of persistent retrieval indexes: Descriptor, the published record of
// one index in the manifest's `retrieval_indexes`; RetrievalIndexStatus, its record in the
// storage status report; and PersistentRetrievalIndex, the live state of one named index kept in
// the database's retrieval index map.
//
// Plain data: copies are independent. Building, upkeep and the envelope live in the retrieval
// module, which the database reaches through db/retrieval_hooks.h; this header only says what an
// index holds.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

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

// The sources of an index by document ID, with the IDs also kept as an ascending array beside
// the map for the checks that walk them all (a whole SELECT's IDs against the index's). Every
// insertion and removal keeps both; the array is what a walk in ID order reads.
class SourceMap {
 public:
  using Map = std::map<int64_t, SourceEntry>;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  bool contains(int64_t id) const { return entries_.contains(id); }
  Map::const_iterator begin() const { return entries_.begin(); }
  Map::const_iterator end() const { return entries_.end(); }
  Map::const_iterator find(int64_t id) const { return entries_.find(id); }
  const SourceEntry& at(int64_t id) const { return entries_.at(id); }
  // The IDs, ascending.
  std::span<const int64_t> ids() const { return ids_; }
  // The entries by ID (the array follows from them).
  const Map& entries() const { return entries_; }
  operator const Map&() const { return entries_; }  // NOLINT: a SourceMap reads as its map
  bool operator==(const SourceMap& other) const { return entries_ == other.entries_; }

  // Adds the entry unless the ID is held; true when added.
  bool emplace(int64_t id, const SourceEntry& entry) {
    if (!entries_.emplace(id, entry).second) return false;
    if (ids_.empty() || ids_.back() < id) {
      ids_.push_back(id);  // IDs usually arrive ascending
    } else {
      ids_.insert(std::lower_bound(ids_.begin(), ids_.end(), id), id);
    }
    return true;
  }
  // The entry of `id`, added empty when the ID is not held.
  SourceEntry& operator[](int64_t id) {
    if (!entries_.contains(id)) emplace(id, SourceEntry{});
    return entries_.find(id)->second;
  }
  void erase(Map::const_iterator at) {
    ids_.erase(std::lower_bound(ids_.begin(), ids_.end(), at->first));
    entries_.erase(at);
  }
  // Removes the entry of `id`; the number removed (0 or 1).
  size_t erase(int64_t id) {
    const auto at = entries_.find(id);
    if (at == entries_.end()) return 0;
    erase(at);
    return 1;
  }

 private:
  Map entries_;
  std::vector<int64_t> ids_;  // the keys of entries_, ascending
};

struct PersistentRetrievalIndex {
  RetrievalIndexBody body;
  RetrievalIndexDefinition definition;
  // The catalog record of the last envelope stored for this index; absent until the first publish.
  std::optional<Descriptor> published;
  // The database's logical clock when the content last changed (or the index was built).
  uint64_t generation = 0;
  uint64_t rebuild_count = 0;
  // One entry per indexed document; its keys are exactly the body's document IDs.
  SourceMap sources;
  uint64_t source_bytes = 0;  // sum of the entries' source_size
  // Changed since its last publish: the next publish encodes it.
  bool pending_write = false;

  uint64_t document_count() const { return sources.size(); }
};

// The database's retrieval index map: every named index by its name.
using RetrievalIndexMap = std::map<std::string, PersistentRetrievalIndex, std::less<>>;

}  // namespace zq
