// Keeping one handle's catalog in step with a workspace that other handles or processes also
// write. Every write to a workspace holds the workspace lock and first compares the published
// state (the manifest file's identity and its bytes) with what this handle last loaded or wrote;
// when another handle published since, or put another manifest file in place (a publish that
// replaces it, a ROLLBACK or recovery that put the workspace's files back, the commit log
// switched on), the handle reloads its catalog and reopens the workspace's files before it
// changes anything. So it never publishes a catalog older than the one on disk and never writes
// through a file that no longer has its name. Equal bytes alone prove nothing: a restored
// manifest can hold exactly what this handle last wrote while every file under it is new.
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
// when the workspace's manifest is not the file, or not the bytes, this handle last loaded or
// wrote. The handle keeps
// its commit-log limits and publication flags. A failed reload leaves the handle as it was.
// When nothing changed and `manifest` is given, it receives the manifest's bytes as read here.
Status reload_if_changed(Database& db, std::vector<uint8_t>* manifest = nullptr);

// REQUIRES: the workspace lock is held; no transaction is open. Loads the handle's catalog from
// the workspace again, whatever it holds, putting back what an interrupted write left (see
// reload_if_changed for what the handle keeps, the workspace lock a statement holds among it).
// A failed reload leaves the handle as it was.
Status reload_workspace(Database& db);

// Outside a transaction, before a statement that only reads: reloads when the manifest's stamp
// moved and the workspace lock is free. Never fails the read: a busy lock or a failed reload
// leaves the handle's catalog as it is.
void refresh_before_read(Database& db);

}  // namespace zq
