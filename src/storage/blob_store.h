// BlobStore: the content-addressed store of byte strings that do not stay inline in a row
// record (texts and blobs longer than 16 bytes, retrieval index envelopes). Every byte string is
// named by its BLAKE3-256 digest and stored once; records refer to it by its entry index, its
// position in the ordered entry list, which the catalog persists in the same order.
//
// Owns the ordered entry list and the digest -> entry index map. Entries are only appended,
// never removed or reordered, and no two entries share a digest. A store lives in one of three
// settings (workspace files, memory, the blob pool of a mapped image); the settings differ only
// in how an entry's payload is held and whether put_blob also writes a file. This file provides
// the memory setting. Never hands out a payload it has not hashed.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/hash.h"
#include "storage/error.h"

namespace zq {

class BlobStore {
 public:
  // Stores `bytes` unless an entry with the same digest exists; returns the entry index.
  // Fails only in the settings that write files (Io); the memory setting always succeeds.
  Result<uint64_t> put_blob(std::span<const uint8_t> bytes);

  // The payload of entry `index`, borrowed from the store (valid until the store changes or
  // goes away); CasMiss "id {index}" when the index is not below entry_count().
  Result<std::span<const uint8_t>> read_entry(uint64_t index) const;

  uint64_t entry_count() const { return entries_.size(); }
  // REQUIRES: index < entry_count().
  uint64_t entry_size(uint64_t index) const;
  const Digest& entry_digest(uint64_t index) const;

 private:
  friend BlobStore create_memory_blob_store();

  struct DigestHash {
    // BLAKE3 output is uniformly distributed; its first eight bytes are a good hash.
    size_t operator()(const Digest& d) const {
      uint64_t h;
      std::memcpy(&h, d.data(), sizeof h);
      return static_cast<size_t>(h);
    }
  };

  struct BlobEntry {
    std::vector<uint8_t> payload;
    Digest digest;
  };

  BlobStore() = default;

  std::vector<BlobEntry> entries_;
  std::unordered_map<Digest, uint64_t, DigestHash> index_;
};

// An empty store of the memory setting (in-memory and imported databases).
BlobStore create_memory_blob_store();

}  // namespace zq
