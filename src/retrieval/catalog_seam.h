// Where the catalog meets persistent retrieval indexes: the steps that publish, the manifest
// reader and writer, the open paths and the status report call in the retrieval module.
//
// Until the retrieval indexes themselves are built no database holds one and no manifest this
// build writes lists one, so each step here is the form it takes for an empty retrieval index
// map and an empty `retrieval_indexes`. The retrieval module replaces these bodies and keeps the
// signatures; nothing else in the catalog knows more about retrieval than what is declared here.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/catalog/manifest.h"
#include "db/database.h"
#include "json/json_document.h"
#include "json/json_error.h"
#include "json/json_writer.h"

namespace zq {

// The manifest's `retrieval_indexes` (at most 16 descriptors) and one descriptor's JSON object.
// Until descriptors can be read, a non-empty list fails the read with "persistent retrieval
// descriptors are not supported by this build".
JsonResult<std::vector<Descriptor>> read_bounded_descriptor_list(const JsonNode& node);
void write_descriptor_json(const Descriptor& descriptor, JsonWriter& out);

// The format gate's first step: Corruption "persistent retrieval: {}" for a descriptor list the
// catalog cannot hold.
Status validate_retrieval_catalog(const Manifest& manifest);

// The workspace open's metadata check of every descriptor's envelope blob file.
Status verify_retrieval_blob_file(const std::filesystem::path& workspace, const Manifest& manifest);

// The indexes of a loaded catalog, decoded from their envelopes and checked against their tables.
Result<std::map<std::string, PersistentRetrievalIndex, std::less<>>> load_retrieval_indexes(
    PageCache& cache, const BlobStore& blobs, const TableMap& tables, const Manifest& manifest);

// The retrieval part of a publish: encode every index with a pending write, check the 64 MiB
// payload total, store the envelopes as blobs and give each index its new published descriptor.
Status publish_retrieval_indexes(Database& db);

// build_manifest's `retrieval_indexes`: every index's published descriptor, in name order.
Result<std::vector<Descriptor>> collect_retrieval_descriptors(const Database& db);

// The status report's records: one per index in name order, with the database's clock as
// snapshot_transaction; and the JSON object of one of them (health always "healthy").
std::vector<RetrievalIndexStatus> collect_retrieval_index_statuses(const Database& db);
void write_retrieval_index_status_json(const RetrievalIndexStatus& status, JsonWriter& out);

}  // namespace zq
