// Catalog load: turns the tables of a parsed, format-checked Manifest into the live table map
// (name -> TableStorage) with every column index.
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
#include "db/manifest.h"
#include "storage/blob_store.h"
#include "storage/page_cache.h"
#include "storage/table_storage.h"

namespace zq {

using TableMap = std::map<std::string, TableStorage, std::less<>>;

// `writable` is set by every caller except the read-only image open; `index_region` is the
// image's index region (empty elsewhere).
Result<TableMap> load_table_catalog(PageCache& cache, const BlobStore& blobs,
                                    const Manifest& manifest, bool writable,
                                    std::span<const uint8_t> index_region);

}  // namespace zq
