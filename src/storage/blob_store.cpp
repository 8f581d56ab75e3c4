/*
 * Keeps content-addressed blobs keyed by their BLAKE3 digest. Each entry either owns its bytes in
 * a shared buffer that is wiped on destruction, or is a slice of a mapped image. index_ maps a
 * digest to its position in entries_, and that position is the blob's ID. A directory-backed store
 * (root_ set) writes each new blob to workspace/blobs/<first two hex digits>/<hex> before listing
 * it, while a memory store keeps bytes only. Loading from a directory or from an image's pool
 * re-hashes every blob and refuses duplicates, and build_blob_pool lays the entries back out in ID
 * order.
 */
#include "storage/blob_store.h"

#include <cerrno>
#include <set>
#include <string>

#include "base/fault.h"
#include "base/wipe.h"
#include "platform/fs.h"
#include "platform/temp.h"

namespace zq {

namespace fs = std::filesystem;

namespace {

constexpr char kBlobDirectoryName[] = "blobs";

fs::path blob_directory(const fs::path& workspace) {
  return workspace / kBlobDirectoryName;
}

// A directory inside the workspace must be a real one, judged on the path itself: a link there
// is refused as ENOTDIR, the answer of the platform's directory walk.
Status require_real_directory(const fs::path& path) {
  ZQ_ASSIGN_OR_RETURN(PathInfo info, read_path_info(path));
  if (info.kind == PathKind::Directory) return ok();
  return fail(DbError::io_os(info.kind == PathKind::Missing ? ENOENT : ENOTDIR));
}

// The errno that refuses an entry which is not a regular file where a blob file belongs.
int refusal_errno(PathKind kind) {
  switch (kind) {
    case PathKind::Symlink:
      return ELOOP;
    case PathKind::Directory:
      return EISDIR;
    default:
      return EINVAL;
  }
}

// Writes the blob file for `digest` unless a regular file of the same length is there. The file
// is written under a temporary name in its final directory and renamed into place.
Status write_blob_file(const fs::path& workspace, const Digest& digest,
                       std::span<const uint8_t> bytes, Durability durability) {
  const fs::path path = make_blob_path(workspace, digest);
  const fs::path dir = path.parent_path();
  const fs::path blobs = blob_directory(workspace);
  bool blobs_created = false;
  bool dir_created = false;
  // Whether blobs and the subdirectory exist must be read before create_directories makes them. A
  // newly made directory's name lives only in its parent, so that parent needs flushing after the
  // rename below.
  if (durability == Durability::Flushed) {
    ZQ_ASSIGN_OR_RETURN(PathInfo blobs_info, read_path_info(blobs));
    ZQ_ASSIGN_OR_RETURN(PathInfo dir_info, read_path_info(dir));
    blobs_created = blobs_info.kind == PathKind::Missing;
    dir_created = dir_info.kind == PathKind::Missing;
  }
  ZQ_TRY(create_directories(dir, workspace));

  ZQ_ASSIGN_OR_RETURN(PathInfo existing, read_path_info(path));
  if (existing.kind == PathKind::File && existing.size == bytes.size()) {
    // Present (the load hash-checks it); under Flushed it and its name must still reach the disk.
    if (durability == Durability::Flushed) {
      ZQ_ASSIGN_OR_RETURN(File file, File::open_read_write(path));
      ZQ_TRY(file.flush());
      ZQ_TRY(flush_directory(dir));
    }
    return ok();
  }
  // Symlinks, directories and other kinds are refused rather than replaced, so the rename never
  // lands on them.
  if (existing.kind != PathKind::File && existing.kind != PathKind::Missing) {
    return fail(DbError::io_os(refusal_errno(existing.kind)));
  }

  // Missing, or torn (another length): write it whole and move it over whatever is there.
  ZQ_ASSIGN_OR_RETURN(NamedTempFile temp, NamedTempFile::create(dir));
  ZQ_TRY(temp.file().write_at(0, bytes));
  if (durability == Durability::Flushed) ZQ_TRY(temp.file().flush());
  // Flushing before persist means the new name never points at contents still unflushed.
  ZQ_TRY(temp.persist(path, Overwrite::Replace));
  if (durability == Durability::Flushed) {
    // Flushes run innermost first: the subdirectory records the blob's name, blobs records a newly
    // made subdirectory, and the workspace records a newly made blobs directory.
    ZQ_TRY(flush_directory(dir));
    if (dir_created) ZQ_TRY(flush_directory(blobs));
    if (blobs_created) ZQ_TRY(flush_directory(workspace));
  }
  return ok();
}

bool add_overflows(uint64_t a, uint64_t b, uint64_t* sum) {
  // The builtin stores the wrapped sum and returns true on overflow.
  return __builtin_add_overflow(a, b, sum);
}

}  // namespace

BlobStore create_memory_blob_store() {
  return BlobStore();
}

BlobStore create_directory_blob_store(const fs::path& workspace) {
  BlobStore store;
  // Only root_ tells the two kinds apart; put_blob writes files only when it is set.
  store.root_ = workspace;
  return store;
}

BlobStore::OwnedBytes::~OwnedBytes() {
  wipe();
}

void BlobStore::OwnedBytes::wipe() noexcept {
  wipe_bytes(bytes_);
}

void BlobStore::wipe_owned_entries() noexcept {
  for (BlobEntry& entry : entries_) {
    // Only buffers held by this store alone are wiped. A buffer still shared with a store made by
    // share_entries keeps its bytes for that store.
    if (entry.owned && entry.owned.use_count() == 1) entry.owned->wipe();
  }
}

BlobStore BlobStore::share_entries() const {
  BlobStore copy;
  // Copying entries_ copies the shared_ptrs, so both stores read the same owned buffers and
  // mappings, while later appends to either store do not reach the other.
  copy.entries_ = entries_;
  copy.index_ = index_;
  copy.root_ = root_;
  return copy;
}

std::optional<uint64_t> BlobStore::find(const Digest& digest) const {
  const auto it = index_.find(digest);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

bool BlobStore::entry_durable(uint64_t index) const {
  ZQ_INVARIANT(index < entries_.size(), "blob entry index within the store");
  return entries_[index].durable;
}

void BlobStore::mark_durable(uint64_t index) {
  ZQ_INVARIANT(index < entries_.size(), "blob entry index within the store");
  entries_[index].durable = true;
}

uint64_t BlobStore::append(BlobEntry entry) {
  const uint64_t index = entries_.size();
  index_.emplace(entry.digest, index);
  entries_.push_back(std::move(entry));
  return index;
}

Status BlobStore::refuse_repeat(const Digest& digest, std::string_view text) const {
  if (index_.contains(digest)) {
    return fail(DbError::corruption("CAS blob " + std::string(text) + " is listed twice"));
  }
  return ok();
}

Result<uint64_t> BlobStore::put_blob(std::span<const uint8_t> bytes, Durability durability) {
  const Digest digest = blake3(bytes);
  // A digest already listed returns its existing ID without touching the disk, so putting the same
  // bytes twice yields one entry.
  if (auto it = index_.find(digest); it != index_.end()) return it->second;
  // The file is written before the entry is added, so a failed write leaves the store unchanged.
  if (root_) ZQ_TRY(write_blob_file(*root_, digest, bytes, durability));
  BlobEntry entry;
  entry.owned = std::make_shared<OwnedBytes>(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  entry.length = bytes.size();
  entry.digest = digest;
  // A memory store's entries stay non-durable, whatever durability was asked for.
  entry.durable = root_ && durability == Durability::Flushed;
  return append(std::move(entry));
}

Result<std::span<const uint8_t>> BlobStore::read_entry(uint64_t index) const {
  // An ID past the end is a cas_miss error here, unlike the invariant checks of the other
  // per-entry accessors.
  if (index >= entries_.size()) return fail(DbError::cas_miss("id " + std::to_string(index)));
  const BlobEntry& entry = entries_[index];
  if (entry.mapping) return entry.mapping->bytes().subspan(entry.start, entry.length);
  return entry.owned->bytes();
}

uint64_t BlobStore::entry_size(uint64_t index) const {
  ZQ_INVARIANT(index < entries_.size(), "blob entry index within the store");
  return entries_[index].length;
}

const Digest& BlobStore::entry_digest(uint64_t index) const {
  ZQ_INVARIANT(index < entries_.size(), "blob entry index within the store");
  return entries_[index].digest;
}

Result<BlobStore> load_directory_blob_store(const fs::path& workspace,
                                            std::span<const std::string> cas_hashes) {
  BlobStore store = create_directory_blob_store(workspace);
  std::set<fs::path> real_directories;  // checked once each: `blobs` and its subdirectories
  // Entries take IDs in the order of cas_hashes, so the catalog's order fixes each blob's ID.
  for (const std::string& text : cas_hashes) {
    ZQ_ASSIGN_OR_RETURN(Digest digest, parse_digest_hex(text));
    ZQ_TRY(store.refuse_repeat(digest, text));
    const fs::path path = make_blob_path(workspace, digest);
    // Both blobs and the blob's subdirectory are checked before the file is read, each at most
    // once per load.
    for (const fs::path& dir : {blob_directory(workspace), path.parent_path()}) {
      if (real_directories.contains(dir)) continue;
      ZQ_TRY(require_real_directory(dir));
      real_directories.insert(dir);
    }
    ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, read_file(path));
    // The whole file is re-hashed, so a same-length file that write_blob_file left in place but
    // whose bytes differ fails here.
    if (blake3(bytes) != digest) {
      return fail(DbError::corruption("CAS blob " + text + " failed integrity check"));
    }
    BlobStore::BlobEntry entry;
    entry.length = bytes.size();
    entry.owned = std::make_shared<BlobStore::OwnedBytes>(std::move(bytes));
    entry.digest = digest;
    store.append(std::move(entry));
  }
  return store;
}

Result<BlobStore> open_blob_pool(std::shared_ptr<const ImageMapping> mapping, uint64_t pages_end,
                                 uint64_t pool_end, std::span<const BlobExtent> cas_dir,
                                 std::span<const std::string> cas_hashes) {
  ZQ_INVARIANT(mapping != nullptr, "blob pool over a mapped image");
  if (cas_dir.size() != cas_hashes.size()) {
    return fail(DbError::corruption("CAS directory / hash catalog length mismatch"));
  }
  // With pool_end bounded by the mapping size, any extent ending at or before pool_end lies inside
  // the mapping, which keeps the subspan below in range.
  if (pool_end < pages_end || pool_end > mapping->size()) {
    return fail(DbError::corruption("CAS pool bounds are inconsistent"));
  }
  BlobStore store = create_memory_blob_store();
  for (size_t i = 0; i < cas_dir.size(); ++i) {
    const std::string& text = cas_hashes[i];
    ZQ_ASSIGN_OR_RETURN(Digest digest, parse_digest_hex(text));
    ZQ_TRY(store.refuse_repeat(digest, text));
    uint64_t start = 0;
    uint64_t end = 0;
    // Extent offsets are relative to pages_end. For example, pages_end 4096, offset 100 and length
    // 50 give bytes [4196, 4246).
    if (add_overflows(pages_end, cas_dir[i].offset, &start)) {
      return fail(DbError::corruption("CAS offset overflow"));
    }
    if (add_overflows(start, cas_dir[i].length, &end)) {
      return fail(DbError::corruption("CAS extent overflow"));
    }
    if (end > pool_end) {
      return fail(DbError::corruption("CAS blob " + std::to_string(i) +
                                      " extends past end of pool (" + std::to_string(end) + " > " +
                                      std::to_string(pool_end) + ")"));
    }
    if (blake3(mapping->bytes().subspan(start, cas_dir[i].length)) != digest) {
      return fail(DbError::corruption("CAS blob " + text + " failed integrity check"));
    }
    // The entry holds a reference to the mapping, which keeps the mapped bytes alive as long as
    // the entry; no bytes are copied.
    BlobStore::BlobEntry entry;
    entry.mapping = mapping;
    entry.start = start;
    entry.length = cas_dir[i].length;
    entry.digest = digest;
    store.append(std::move(entry));
  }
  return store;
}

BlobPool build_blob_pool(const BlobStore& store) {
  BlobPool pool;
  pool.directory.reserve(store.entry_count());
  // Blobs are concatenated in ID order, and each extent's offset is relative to the start of
  // pool.bytes, the form open_blob_pool adds pages_end to.
  for (uint64_t i = 0; i < store.entry_count(); ++i) {
    const auto payload = store.read_entry(i);
    ZQ_INVARIANT(payload.has_value(), "every entry below the count is readable");
    pool.directory.push_back(BlobExtent{pool.bytes.size(), payload->size()});
    pool.bytes.insert(pool.bytes.end(), payload->begin(), payload->end());
  }
  return pool;
}

Status verify_blob_digest(std::span<const uint8_t> bytes, std::string_view digest_text) {
  ZQ_ASSIGN_OR_RETURN(Digest digest, parse_digest_hex(digest_text));
  if (blake3(bytes) != digest) {
    return fail(
        DbError::corruption("CAS blob " + std::string(digest_text) + " failed integrity check"));
  }
  return ok();
}

Result<Digest> parse_digest_hex(std::string_view text) {
  // Each digest byte takes two hex digits of either case; any other character is a Corruption
  // error.
  if (text.size() != 64) {
    return fail(DbError::corruption("bad CAS hash length: " + std::to_string(text.size())));
  }
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Digest digest;
  for (size_t i = 0; i < digest.size(); ++i) {
    const int high = nibble(text[2 * i]);
    const int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return fail(DbError::corruption("non-hex CAS digest"));
    digest[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return digest;
}

std::string format_digest_hex(const Digest& digest) {
  return to_hex(digest);
}

fs::path make_blob_path(const fs::path& workspace, const Digest& digest) {
  const std::string hex = format_digest_hex(digest);
  // For example, a digest whose hex starts with 3f lands at workspace/blobs/3f/3f..., so files
  // spread over subdirectories by their first byte.
  return blob_directory(workspace) / hex.substr(0, 2) / hex;
}

Status flush_blob_file(const std::filesystem::path& path,
                       std::set<std::filesystem::path>& flushed_dirs) {
  ZQ_ASSIGN_OR_RETURN(File file, File::open_read_write(path));
  ZQ_TRY(file.flush());
  file.close();
  // Flushes the file's directory and the blobs directory above it, each once across every call
  // sharing flushed_dirs; the workspace itself is not flushed here.
  for (const std::filesystem::path& dir : {path.parent_path(), path.parent_path().parent_path()}) {
    if (flushed_dirs.insert(dir).second) ZQ_TRY(flush_directory(dir));
  }
  return ok();
}

}  // namespace zq
