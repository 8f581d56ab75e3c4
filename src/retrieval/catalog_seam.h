// The retrieval module's side of the catalog's retrieval hooks (db/retrieval_hooks.h): the steps
// that publish, the format gate, the open paths and the status report reach through them.
//
// A published index is one envelope blob plus its descriptor in the manifest. The stored envelope
// is never trusted alone: every load rebuilds each index from its table at the manifest's clock
// and requires the two to agree exactly. Nothing else in the catalog knows more about retrieval
// than what is declared here.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/catalog/manifest.h"
#include "db/database.h"
#include "db/persistent_index_json.h"
#include "json/json_document.h"
#include "json/json_error.h"
#include "json/json_writer.h"

namespace zq {

// The format gate's first step: Corruption "persistent retrieval: {}" for a descriptor list the
// catalog cannot hold.
Status validate_retrieval_catalog(const Manifest& manifest);

// The workspace open's metadata check of every descriptor's envelope blob file.
Status verify_retrieval_blob_file(const std::filesystem::path& workspace, const Manifest& manifest);

// The indexes of a loaded catalog, decoded from their envelopes and checked against their tables.
Result<RetrievalIndexMap> load_retrieval_indexes(PageCache& cache, const BlobStore& blobs,
                                                 const TableMap& tables, const Manifest& manifest);

// The retrieval part of a publish: encode every index with a pending write, check the 64 MiB
// payload total, store the envelopes as blobs and give each index its new published descriptor.
Status publish_retrieval_indexes(Database& db);

// build_manifest's `retrieval_indexes`: every index's published descriptor, in name order.
Result<std::vector<Descriptor>> collect_retrieval_descriptors(const Database& db);

// The status report's records: one per index in name order, with the database's clock as
// snapshot_transaction. Their JSON, and that of the manifest's descriptors, is written and read
// by db/persistent_index_json.h.
std::vector<RetrievalIndexStatus> collect_retrieval_index_statuses(const Database& db);

}  // namespace zq
