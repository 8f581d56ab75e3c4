// Keeping one handle's catalog in step with a workspace that other handles or processes also
// write. Every write to a workspace holds the workspace lock and first compares the published
// state (the manifest's bytes) with what this handle last loaded or wrote; when another handle
// published since, the handle reloads its catalog from the workspace before it changes anything,
// so it never publishes a catalog older than the one on disk.
//
// A read outside a transaction checks only the manifest's stamp (one lstat): when it moved and
// no other handle holds the lock, the read reloads first and so sees what others committed;
// while another handle holds the lock it reads the catalog it has.
#pragma once

#include <vector>

#include "base/error.h"
#include "db/database.h"

namespace zq {

// REQUIRES: the workspace lock is held; no transaction is open. Reloads the handle's catalog
// when the workspace's manifest is not what this handle last loaded or wrote. The handle keeps
// its commit-log limits and publication flags. A failed reload leaves the handle as it was.
// When nothing changed and `manifest` is given, it receives the manifest's bytes as read here.
Status reload_if_changed(Database& db, std::vector<uint8_t>* manifest = nullptr);

// Outside a transaction, before a statement that only reads: reloads when the manifest's stamp
// moved and the workspace lock is free. Never fails the read: a busy lock or a failed reload
// leaves the handle's catalog as it is.
void refresh_before_read(Database& db);

}  // namespace zq
