// Catalog load: turns the tables of a parsed, format-checked Manifest into the live table map
// (name -> Table) with every column index.
//
// Phase 1 checks each table record (name, schema, chain fields) and, on writable storage, reads
// its tail page straight from the page store (checksum and header checked) as its cached tail.
// Phase 2 builds the column indexes: from the image's index region, else from the persisted
// pairs, and rebuilds the rest (indexed columns, and on writable storage every unique column)
// with one chain walk of the table, every stored version included. Every failure discards the
// partly built map; nothing on disk changes.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "base/error.h"
#include "db/catalog/manifest.h"
#include "db/table.h"
#include "storage/blob_store.h"
#include "storage/page_cache.h"

namespace zq {

struct Database;

// `writable` is set by every caller except the read-only image open; `index_region` is the
// image's index region (empty elsewhere).
Result<TableMap> load_table_catalog(PageCache& cache, const BlobStore& blobs,
                                    const Manifest& manifest, bool writable,
                                    std::span<const uint8_t> index_region);

// The last steps of every open and import, on a database whose page cache and blob store are in
// place: its tables (as load_table_catalog), its persistent retrieval indexes, checked against
// those tables, and the manifest's clock and format version.
Status load_catalog(Database& db, const Manifest& manifest, bool writable,
                    std::span<const uint8_t> index_region);

}  // namespace zq
