// BlobStore: the content-addressed store of byte strings that do not stay inline in a row
// record (texts and blobs longer than 16 bytes, retrieval index envelopes). Every byte string is
// named by its BLAKE3-256 digest and stored once; records refer to it by its entry index, its
// position in the ordered entry list, which the catalog persists in the same order
// (`cas_hashes`).
//
// A store lives in one of three settings, matching its database's page store:
//   - workspace: entries are owned bytes, each also the file <workspace>/blobs/<2 hex>/<64 hex>
//     (the lower-case hex digest; the file holds the payload only, its name is its checksum);
//   - memory: entries are owned bytes only;
//   - image: entries are extents of the blob pool of a mapped image (one share of the mapping
//     per entry), [P + offset, P + offset + length) for each `cas_dir` row.
//
// Owns the ordered entry list and the digest -> entry index map. The bytes of an owned entry
// never change once stored, so copies of a store made by share_entries() hold the same bytes
// rather than copies of them; those bytes are wiped when the last store holding them releases
// them. Entries are only appended,
// never removed or reordered; no two entries share a digest (a digest listed twice in a catalog
// is refused as Corruption rather than shifting later indexes). Never hands out a payload it has
// not hashed. Never follows a link inside the workspace: `blobs` and its subdirectories must be
// real directories and blob files regular files; a blob file is always written under a
// temporary name and renamed into place, so a reader never sees a partial one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/endian.h"
#include "base/error.h"
#include "base/hash.h"
#include "platform/file_ops.h"
#include "storage/image_mapping.h"

namespace zq {

// One `cas_dir` row: where an entry lies in the blob pool, the offset counted from the pool's
// start (P).
struct BlobExtent {
  uint64_t offset = 0;
  uint64_t length = 0;
  bool operator==(const BlobExtent&) const = default;
};

class BlobStore {
 public:
  // Stores `bytes` unless an entry with the same digest exists (then nothing else happens and
  // its index is returned). In the workspace setting the blob file is written first unless a
  // regular file of the same length is already there (a file of another length is torn and is
  // rewritten); Durability::Flushed also flushes the file and the directory entries it made
  // (the atomic publish), Unflushed leaves durability to the transaction layer. Io when the
  // directory or file cannot be made, or a link, directory or special file sits at the path;
  // the store then stays without the entry.
  Result<uint64_t> put_blob(std::span<const uint8_t> bytes,
                            Durability durability = Durability::Unflushed);

  // The payload of entry `index`, borrowed from the store (valid until the store changes or
  // goes away); CasMiss "id {index}" when the index is not below entry_count().
  Result<std::span<const uint8_t>> read_entry(uint64_t index) const;

  uint64_t entry_count() const { return entries_.size(); }
  // The length of read_entry(index)'s payload, without building its span.
  // REQUIRES: index < entry_count().
  uint64_t entry_length(uint64_t index) const {
    const BlobEntry& entry = entries_[index];
    return entry.mapping ? entry.length : entry.owned->bytes().size();
  }
  // REQUIRES: index < entry_count().
  uint64_t entry_size(uint64_t index) const;
  const Digest& entry_digest(uint64_t index) const;

  // Overwrites the bytes of every owned entry that no other store shares with zeros (a
  // decrypted database about to be released); shared bytes are wiped when their last holder
  // releases them. Entries keep their digests, so the store must only be released afterwards.
  void wipe_owned_entries() noexcept;

  // A store with the same entries, index and root, holding the same immutable bytes instead of
  // copies (a transaction's snapshot). Entries appended to either store afterwards are its own.
  BlobStore share_entries() const;

  // The entry holding `digest`, if any.
  std::optional<uint64_t> find(const Digest& digest) const;

  // Workspace setting: whether the entry's file is known to be on stable storage (written or
  // flushed with Durability::Flushed by this store, or marked after a flush). Entries loaded from
  // files, and files written without a flush, are not known to be.
  // REQUIRES: index < entry_count().
  bool entry_durable(uint64_t index) const;
  void mark_durable(uint64_t index);

  // The workspace directory in the workspace setting; empty otherwise.
  const std::optional<std::filesystem::path>& root() const { return root_; }

 private:
  friend BlobStore create_memory_blob_store();
  friend BlobStore create_directory_blob_store(const std::filesystem::path& workspace);
  friend Result<BlobStore> load_directory_blob_store(const std::filesystem::path& workspace,
                                                     std::span<const std::string> cas_hashes);
  friend Result<BlobStore> open_blob_pool(std::shared_ptr<const ImageMapping> mapping,
                                          uint64_t pages_end, uint64_t pool_end,
                                          std::span<const BlobExtent> cas_dir,
                                          std::span<const std::string> cas_hashes);

  struct DigestHash {
    // BLAKE3 output is uniformly distributed; its first eight bytes are a good hash.
    size_t operator()(const Digest& d) const { return static_cast<size_t>(load_u64(d.data())); }
  };

  // Owned bytes, never changed after they are stored; wiped when the last holder lets go.
  class OwnedBytes {
   public:
    explicit OwnedBytes(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    ~OwnedBytes();
    OwnedBytes(const OwnedBytes&) = delete;
    OwnedBytes& operator=(const OwnedBytes&) = delete;
    std::span<const uint8_t> bytes() const { return bytes_; }
    void wipe() noexcept;

   private:
    std::vector<uint8_t> bytes_;
  };

  struct BlobEntry {
    std::shared_ptr<OwnedBytes> owned;            // memory and workspace settings
    std::shared_ptr<const ImageMapping> mapping;  // image setting: the extent below
    uint64_t start = 0;
    uint64_t length = 0;
    Digest digest;
    bool durable = false;  // workspace setting: the file is known to be on stable storage
  };

  BlobStore() = default;
  // Appends an entry whose digest is not yet in the store.
  uint64_t append(BlobEntry entry);
  // Corruption "CAS blob {text} is listed twice" when `digest` already names an entry.
  Status refuse_repeat(const Digest& digest, std::string_view text) const;

  std::vector<BlobEntry> entries_;
  std::unordered_map<Digest, uint64_t, DigestHash> index_;
  std::optional<std::filesystem::path> root_;
};

// An empty store of the memory setting (in-memory and imported databases).
BlobStore create_memory_blob_store();

// An empty store of the workspace setting. Touches no file.
BlobStore create_directory_blob_store(const std::filesystem::path& workspace);

// The workspace store listed by a manifest's `cas_hashes`, entry k for the k-th digest. Each
// digest text is parsed (its Corruption returned), its file read (Io; a link is refused) and
// hash-checked: Corruption "CAS blob {text} failed integrity check". A digest listed twice is
// Corruption "CAS blob {text} is listed twice". Any failure fails the whole load.
Result<BlobStore> load_directory_blob_store(const std::filesystem::path& workspace,
                                            std::span<const std::string> cas_hashes);

// The image store over the pool [P, R) of a mapped image. All failures Corruption, in order:
// "CAS directory / hash catalog length mismatch"; "CAS pool bounds are inconsistent" (R < P or
// R past the mapping); per entry: the digest text's error, "CAS blob {text} is listed twice",
// "CAS offset overflow", "CAS extent overflow", "CAS blob {i} extends past end of pool
// ({end} > {R})" (absolute offsets), "CAS blob {text} failed integrity check". Every blob is
// hashed once here; nothing is copied.
Result<BlobStore> open_blob_pool(std::shared_ptr<const ImageMapping> mapping, uint64_t pages_end,
                                 uint64_t pool_end, std::span<const BlobExtent> cas_dir,
                                 std::span<const std::string> cas_hashes);

// Every payload back to back in entry order, and one `cas_dir` row per entry.
struct BlobPool {
  std::vector<uint8_t> bytes;
  std::vector<BlobExtent> directory;
};
BlobPool build_blob_pool(const BlobStore& store);

// Corruption "CAS blob {text} failed integrity check" unless BLAKE3(bytes) is the digest the
// text names (the text's own parse error first).
Status verify_blob_digest(std::span<const uint8_t> bytes, std::string_view digest_text);

// Exactly 64 hex digits, either case: Corruption "bad CAS hash length: {bytes}" or
// "non-hex CAS digest".
Result<Digest> parse_digest_hex(std::string_view text);
// 64 lower-case hex digits.
std::string format_digest_hex(const Digest& digest);

// <workspace>/blobs/<first 2 digits>/<64 digits>, always in lower-case hex.
std::filesystem::path make_blob_path(const std::filesystem::path& workspace, const Digest& digest);

// Makes an existing blob file durable: its data, then the two directory levels above it
// (`blobs/<2 digits>` and `blobs`). Directories already in `flushed_dirs` are not flushed again;
// the ones flushed here are added, so one set serves all the blobs of a commit.
Status flush_blob_file(const std::filesystem::path& path,
                       std::set<std::filesystem::path>& flushed_dirs);

}  // namespace zq
