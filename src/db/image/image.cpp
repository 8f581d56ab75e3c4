/*
 * Writes and reads single-file database images. Export checks the handle and publishes the
 * catalog. It then copies the pages under the storage guard, builds the blob pool and the
 * column-index region, and builds a manifest that locates both; assemble_image_bytes lays all of
 * this out, and the intermediate copies are wiped on exit. Import validates the header, offsets,
 * manifest, versions, pool and index region before copying pages into a fresh memory page store,
 * then loads the catalog into a new Database. The sharing variants leave the pool out and pass a
 * blob store alongside the image instead.
 */
#include "db/image/image.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/exclusive.h"
#include "base/wipe.h"
#include "db/catalog/catalog_load.h"
#include "db/catalog/format_version.h"
#include "db/image/image_layout.h"
#include "db/publish/publish.h"
#include "storage/blob_store.h"
#include "storage/column_index.h"
#include "storage/page_cache.h"
#include "storage/page_store.h"

namespace zq {
namespace {

// Pages are 4096 bytes, so a count below 2^52 keeps 24 + 4096 * count below 2^64. The largest
// allowed count, 2^52 - 1, gives 2^64 - 4072.
constexpr uint64_t kMaxImagePages = uint64_t{1} << 52;

// Unsigned addition wraps on overflow, so the sum comes out smaller than `a`. For example, a =
// 2^64 - 1 and b = 2 give sum = 1 < a.
bool add_overflows(uint64_t a, uint64_t b, uint64_t& sum) {
  sum = a + b;
  return sum < a;
}

DbError image_too_large() {
  return DbError::corruption("monolith size overflows address space");
}

}  // namespace

IndexRegionBuild build_index_region(const Database& db) {
  IndexRegionBuild region;
  for (const auto& [name, table] : db.tables) {
    if (table.column_indexes.empty()) continue;
    // Indexing the map creates an entry, which is why tables without indexes are skipped first:
    // the manifest then lists only tables that have descriptors.
    std::vector<BinIndexDesc>& descriptors = region.descriptors[name];
    for (const auto& [column, index] : table.column_indexes) {
      const std::vector<uint8_t> encoded = encode_index_entries(index);
      // The offset is the region's size so far, so descriptors are relative to the region start.
      // Encodings of 10 and 7 bytes get offsets 0 and 10.
      descriptors.push_back(BinIndexDesc{column, region.bytes.size(), encoded.size()});
      region.bytes.insert(region.bytes.end(), encoded.begin(), encoded.end());
    }
  }
  return region;
}

Result<std::vector<uint8_t>> assemble_image_bytes(std::span<const Page> pages,
                                                  std::span<const uint8_t> pool,
                                                  std::span<const uint8_t> region,
                                                  std::string_view manifest_json,
                                                  uint16_t format_version) {
  if (pages.size() >= kMaxImagePages) return fail(image_too_large());
  // Each sum below is checked for wrap, and the total must also fit size_t. For 2 pages, a
  // 100-byte pool, no region and 50 bytes of JSON: pages_end 8216, pool_end 8316, manifest_offset
  // 8316, total 8366.
  const uint64_t pages_end = kImageHeaderSize + kPageSize * uint64_t{pages.size()};
  uint64_t pool_end = 0;
  uint64_t manifest_offset = 0;
  uint64_t total = 0;
  if (add_overflows(pages_end, pool.size(), pool_end) ||
      add_overflows(pool_end, region.size(), manifest_offset) ||
      add_overflows(manifest_offset, manifest_json.size(), total) ||
      total > std::numeric_limits<size_t>::max()) {
    return fail(image_too_large());
  }
  // The buffer is allocated once at its final size, and each copy below advances `out` to the next
  // section in layout order.
  std::vector<uint8_t> image(static_cast<size_t>(total));
  FileHeader header;
  header.format_version = format_version;
  header.manifest_offset = manifest_offset;
  header.pages_end = pages_end;
  const auto encoded = encode_file_header(header);
  uint8_t* out = std::copy(encoded.begin(), encoded.end(), image.data());
  for (const Page& page : pages) out = std::copy(page.begin(), page.end(), out);
  out = std::copy(pool.begin(), pool.end(), out);
  out = std::copy(region.begin(), region.end(), out);
  std::copy(manifest_json.begin(), manifest_json.end(), out);
  return image;
}

namespace {

// The image of export_image; without `with_pool` the pool stays empty and the manifest lists no
// `cas_dir` (the blobs travel apart, shared).
Result<std::vector<uint8_t>> export_image_bytes(Database& db, bool with_pool) {
  ZQ_TRY(check_not_needing_reopen(db));
  // Publishing comes before the pages are read, so the image holds what was just published.
  ZQ_TRY(publish_catalog(db));
  // The intermediate copies may hold a vault's decrypted content; each is wiped before it is
  // freed, whatever the outcome.
  std::vector<Page> pages;
  BlobPool pool;
  IndexRegionBuild region;
  std::string json;
  // WipeCopies is declared after the four buffers, so it is destroyed before them. Its wipe
  // therefore runs on every return path, errors included, while the buffers still exist.
  struct WipeCopies {
    std::vector<Page>& pages;
    BlobPool& pool;
    IndexRegionBuild& region;
    std::string& json;
    ~WipeCopies() {
      for (Page& page : pages) wipe_bytes(page);
      wipe_bytes(pool.bytes);
      wipe_bytes(region.bytes);
      wipe_bytes(std::span<uint8_t>(reinterpret_cast<uint8_t*>(json.data()), json.size()));
    }
  } wipe_copies{pages, pool, region, json};
  {
    // The storage guard is held only for the page read; the pool, region and manifest are built
    // after it is released.
    ExclusiveUse use(db.storage_guard, "database storage");
    ZQ_ASSIGN_OR_RETURN(pages, db.cache.store().read_all_pages());
  }
  // Without the pool, pool.bytes stays empty, so the region starts right after the pages.
  if (with_pool) pool = build_blob_pool(db.blobs);
  region = build_index_region(db);

  ManifestOptions options;
  options.mode = IndexMode::ImageExport;
  options.pool_directory = std::move(pool.directory);
  options.binary_indexes = std::move(region.descriptors);
  if (!region.bytes.empty()) {
    // This must equal assemble_image_bytes' pool_end, which is pages_end plus the pool size, or
    // the manifest would point the reader at the wrong bytes.
    const uint64_t region_offset =
        kImageHeaderSize + kPageSize * uint64_t{pages.size()} + pool.bytes.size();
    options.index_region = IndexRegion{region_offset, region.bytes.size()};
  }
  // The manifest goes last in the image, so its own length never affects any offset it records.
  ZQ_ASSIGN_OR_RETURN(const Manifest manifest, build_manifest(db, options));
  json = serialize_manifest(manifest);
  return assemble_image_bytes(pages, pool.bytes, region.bytes, json, manifest.format_version);
}

// Checks that `blobs` holds exactly the entries the manifest lists, in order.
Status check_shared_blobs(const Manifest& manifest, const BlobStore& blobs) {
  // A pool-less image lists no cas_dir. The entry counts must agree before any digest is compared.
  bool matches = manifest.cas_dir.empty() && blobs.entry_count() == manifest.cas_hashes.size();
  for (uint64_t i = 0; matches && i < blobs.entry_count(); ++i) {
    Result<Digest> listed = parse_digest_hex(manifest.cas_hashes[i]);
    // Entries are compared by position. A hash that fails to parse counts as a mismatch, which
    // ends the loop.
    matches = listed && *listed == blobs.entry_digest(i);
  }
  if (!matches) {
    return fail(DbError::corruption("import: shared blob store does not match the catalog"));
  }
  return ok();
}

// The blob store of an image's pool: every listed blob verified and copied out.
Result<BlobStore> import_blob_pool(std::span<const uint8_t> bytes, const Manifest& manifest,
                                   uint64_t p, uint64_t r) {
  if (manifest.cas_hashes.size() != manifest.cas_dir.size()) {
    return fail(DbError::corruption("import: CAS dir/hash length mismatch"));
  }
  // The pool spans from P up to R, the pool end returned by check_pool_bounds.
  const std::span<const uint8_t> pool = bytes.subspan(p, r - p);
  BlobStore blobs = create_memory_blob_store();
  for (size_t j = 0; j < manifest.cas_dir.size(); ++j) {
    const BlobExtent& e = manifest.cas_dir[j];
    // Written as a subtraction, the check cannot overflow offset + length. With a 100-byte pool,
    // offset 90 and length 20 fails because 20 > 10.
    if (e.offset > pool.size() || e.length > pool.size() - e.offset) {
      return fail(DbError::corruption("import: CAS blob out of bounds"));
    }
    const std::span<const uint8_t> blob = pool.subspan(e.offset, e.length);
    ZQ_TRY(verify_blob_digest(blob, manifest.cas_hashes[j]));
    ZQ_ASSIGN_OR_RETURN(const uint64_t index, blobs.put_blob(blob));
    // A digest listed twice would shift every later entry: refused, never renumbered.
    if (index != j) {
      return fail(DbError::corruption("CAS blob " + manifest.cas_hashes[j] + " is listed twice"));
    }
  }
  return blobs;
}

// import_image, with the blob store taken from `shared` when given instead of from the pool.
Result<Database> import_image_bytes(std::span<const uint8_t> bytes,
                                    std::optional<BlobStore> shared) {
  ZQ_ASSIGN_OR_RETURN(const FileHeader header, check_file_header(bytes));
  const uint64_t p = header.pages_end;
  const uint64_t m = header.manifest_offset;
  // This is the same rule as check_image_offsets, with its own message. Because p >= 24 is tested
  // first, p - 24 never wraps.
  if (m > bytes.size() || p < kImageHeaderSize || p > m ||
      (p - kImageHeaderSize) % kPageSize != 0) {
    return fail(DbError::corruption("import: inconsistent offsets"));
  }
  // The manifest is parsed from M to the end of the input.
  ZQ_ASSIGN_OR_RETURN(const Manifest manifest, parse_manifest(bytes.subspan(m)));
  ZQ_TRY(check_workspace_format_version(manifest));
  ZQ_TRY(check_header_version(header.format_version, manifest.format_version));

  if (!shared && manifest.cas_hashes.size() != manifest.cas_dir.size()) {
    return fail(DbError::corruption("import: CAS dir/hash length mismatch"));
  }
  // The pool end is checked before either blob source is used, shared or not.
  ZQ_ASSIGN_OR_RETURN(const uint64_t r, check_pool_bounds(manifest.index_region, p, m));
  BlobStore blobs = create_memory_blob_store();
  if (shared) {
    ZQ_TRY(check_shared_blobs(manifest, *shared));
    blobs = std::move(*shared);
  } else {
    ZQ_ASSIGN_OR_RETURN(blobs, import_blob_pool(bytes, manifest, p, r));
  }
  ZQ_ASSIGN_OR_RETURN(const std::span<const uint8_t> region,
                      check_index_region(bytes, manifest.index_region, p, m));

  // The pages are copied last, once every bound of the image has been checked.
  PageStore store = PageStore::memory();
  // For example, P = 24 + 3 * 4096 = 12312 gives 3 pages, copied from offsets 24, 4120 and 8216.
  const uint64_t page_count = (p - kImageHeaderSize) / kPageSize;
  for (uint64_t i = 0; i < page_count; ++i) {
    MemoryStore* pages = store.memory_store();
    // Each page is appended and then filled from its slice of the image, so page ids follow image
    // order.
    const uint64_t id = pages->append_memory_page();
    ZQ_TRY(pages->write_page(
        id,
        PageView(bytes.subspan(kImageHeaderSize + kPageSize * i, kPageSize).first<kPageSize>())));
  }

  // The database is built only after every check and copy has succeeded, so a failure leaves
  // nothing behind.
  Database db(PageCache(std::move(store), kDatabaseCachePages), std::move(blobs));
  ZQ_TRY(load_catalog(db, manifest, true, region));
  return db;
}

}  // namespace

Result<std::vector<uint8_t>> export_image(Database& db) {
  return export_image_bytes(db, true);
}

Result<SharedBlobImage> export_image_sharing_blobs(Database& db) {
  ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> image, export_image_bytes(db, false));
  // The store is shared after the image is built, and it stands in for the pool that the image
  // leaves out.
  return SharedBlobImage{std::move(image), db.blobs.share_entries()};
}

Result<Database> import_image(std::span<const uint8_t> bytes) {
  return import_image_bytes(bytes, std::nullopt);
}

Result<Database> import_image_sharing_blobs(std::span<const uint8_t> bytes, BlobStore blobs) {
  return import_image_bytes(bytes, std::move(blobs));
}

}  // namespace zq
