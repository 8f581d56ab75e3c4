#include "storage/blob_store.h"

#include <string>

#include "base/fault.h"

namespace zq {

BlobStore create_memory_blob_store() { return BlobStore(); }

Result<uint64_t> BlobStore::put_blob(std::span<const uint8_t> bytes) {
  const Digest digest = blake3(bytes);
  if (auto it = index_.find(digest); it != index_.end()) return it->second;
  const uint64_t index = entries_.size();
  entries_.push_back(BlobEntry{std::vector<uint8_t>(bytes.begin(), bytes.end()), digest});
  index_.emplace(digest, index);
  return index;
}

Result<std::span<const uint8_t>> BlobStore::read_entry(uint64_t index) const {
  if (index >= entries_.size()) return fail(DbError::cas_miss("id " + std::to_string(index)));
  return std::span<const uint8_t>(entries_[index].payload);
}

uint64_t BlobStore::entry_size(uint64_t index) const {
  ZQ_INVARIANT(index < entries_.size(), "blob entry index within the store");
  return entries_[index].payload.size();
}

const Digest& BlobStore::entry_digest(uint64_t index) const {
  ZQ_INVARIANT(index < entries_.size(), "blob entry index within the store");
  return entries_[index].digest;
}

}  // namespace zq
