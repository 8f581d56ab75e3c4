// Catalog publish: makes the whole live state of a database durable and self-describing. It is a
// whole-catalog checkpoint: pending retrieval envelopes go to the blob store, every table's
// cached tail goes to the page cache, dirty pages are written in runs, chunk files are flushed
// when the publish is atomic, and a workspace's zq_manifest.json is rewritten (in place, or
// through zq_manifest.json.tmp and a rename when atomic).
//
// Publishing a read-only image database does nothing; a memory database writes its pages into its
// Memory store and no file. Never holds the storage guard while it writes the manifest.
#pragma once

#include "db/database.h"
#include "storage/error.h"

namespace zq {

Status publish_catalog(Database& db);

}  // namespace zq
