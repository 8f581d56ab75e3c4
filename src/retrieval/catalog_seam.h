// Where the catalog meets persistent retrieval indexes: the steps that publish, the manifest
// builder, the open paths and the status report call in the retrieval module.
//
// Until the retrieval indexes themselves are built no database holds one, so each step here is
// the form it takes for an empty retrieval index map (and a manifest without descriptors); the
// retrieval module replaces these bodies and keeps the signatures.
#pragma once

#include "db/database.h"
#include "storage/error.h"

namespace zq {

// Publish steps 2 and 3: encode every index with a pending write, check the 64 MiB payload
// total, store the envelopes as blobs and give each index its new published descriptor.
Status publish_retrieval_indexes(Database& db);

}  // namespace zq
