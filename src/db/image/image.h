// Single-file images (.zqdb): export_image writes the whole database as one byte string and
// import_image builds a new writable in-memory database from one. The layout and the checks
// every reader applies are db/image/image_layout.h; the manifest's image flavour comes from
// build_manifest in its ImageExport mode (`cas_dir` is the pool directory, column indexes travel
// only as `binary_indexes` in the index region, no sequence anchor).
//
// Export publishes first, so a workspace's image reflects what it also published; it allocates
// the output once at its final size. Import copies every page and blob out of its input, which
// the caller may free at once, and shares nothing with any other database; pages are copied as
// they are and verified when first read. A failed import creates nothing.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/catalog/manifest.h"
#include "db/database.h"
#include "storage/blob_store.h"
#include "storage/page.h"

namespace zq {

struct IndexRegionBuild {
  std::vector<uint8_t> bytes;
  // Per table with at least one column index: its descriptors, offsets relative to the region.
  std::map<std::string, std::vector<BinIndexDesc>, std::less<>> descriptors;
};

// Tables in name order, each table's indexes in column order, encodings back to back.
IndexRegionBuild build_index_region(const Database& db);

// The header, the pages, the pool, the region and the manifest JSON, in one buffer. Corruption
// "monolith size overflows address space" for 2^52 pages or more, or when an offset overflows.
Result<std::vector<uint8_t>> assemble_image_bytes(std::span<const Page> pages,
                                                  std::span<const uint8_t> pool,
                                                  std::span<const uint8_t> region,
                                                  std::string_view manifest_json,
                                                  uint16_t format_version);

// Publishes, then returns the whole image (never empty). The handle stays open.
Result<std::vector<uint8_t>> export_image(Database& db);

// A memory transaction's snapshot: an image without its blob pool (the manifest lists every
// digest in `cas_hashes` and no `cas_dir`), and a store sharing the database's immutable blob
// bytes in their place.
struct SharedBlobImage {
  std::vector<uint8_t> image;
  BlobStore blobs;
};

// Publishes, then returns the image without its pool and the shared store.
Result<SharedBlobImage> export_image_sharing_blobs(Database& db);

// A new writable in-memory database holding the image's catalog, pages and blobs. Failures, in
// order: BufferTooSmall under 24 bytes; SignatureMismatch; Corruption "unsupported .zqdb format
// version {}; this build reads up to 8"; Corruption "import: inconsistent offsets"; Manifest
// errors of the JSON; the format gate; the header/manifest version match; Corruption "import:
// CAS dir/hash length mismatch"; the pool bounds; per blob "import: CAS blob out of bounds", the
// digest check and "CAS blob {} is listed twice"; the index region; the catalog load.
Result<Database> import_image(std::span<const uint8_t> bytes);

// import_image of a pool-less image made by export_image_sharing_blobs, with `blobs` as its blob
// store: Corruption "import: shared blob store does not match the catalog" unless the store
// holds exactly the entries `cas_hashes` lists, in order (its bytes were hashed when stored).
Result<Database> import_image_sharing_blobs(std::span<const uint8_t> bytes, BlobStore blobs);

}  // namespace zq
