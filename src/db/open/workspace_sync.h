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
// while another handle holds the lock it reads the catalog it has. Such a read holds no lock, so
// another handle may be writing the files it reads (pages of its chain rewritten in place, log
// entries renamed or pruned). When it fails with an error that such a write can cause, the read
// is settled under the lock (read_settled_under_lock): while another handle holds the lock the
// answer is the lock-conflict error, never the failure it met; otherwise the read runs again
// holding the lock, and what it then reports is what the workspace holds. A read that succeeds
// costs nothing more than before.
#pragma once

#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "db/database.h"
#include "journal/workspace_lock.h"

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

// Whether `error`, met by a read of `db` outside a transaction and without the workspace lock,
// may be the doing of another handle writing at that moment: a storage, file or manifest error
// of a workspace handle that holds no lock. Any other error is the read's own.
bool read_may_have_met_a_write(const Database& db, const DbError& error);

// The workspace lock for a read to run again after such an error, with the handle brought in
// step under it when `sync_catalog` (reload_if_changed: its catalog loaded anew when another
// handle published since), so the second read meets only what the workspace holds: pages that
// no one can change while it runs, and cached pages that are whole images, verified when read.
// Without waiting: while another handle holds the lock, the lock-conflict error ("workspace
// transaction is active in another handle or process"). A failed reload releases the lock and is
// returned; the handle is then as it was.
Result<FileLock> lock_to_read_again(Database& db, bool sync_catalog);

// Runs `read` (a read of `db` outside a transaction: it returns a Result and may run twice) and
// settles a failure that read_may_have_met_a_write names: lock_to_read_again, then `read` once
// more holding the lock, which is released afterwards; the lock's refusal is the answer. While
// the second read runs the lock sits in db.statement_lock, so nothing under it settles again.
template <typename Read>
auto read_settled_under_lock(Database& db, bool sync_catalog, Read&& read)
    -> std::invoke_result_t<Read&> {
  auto first = read();
  if (first || !read_may_have_met_a_write(db, first.error())) return first;
  Result<FileLock> lock = lock_to_read_again(db, sync_catalog);
  if (!lock) return fail(std::move(lock).error());
  db.statement_lock = std::move(*lock);
  struct Release {
    Database& db;
    ~Release() {
      if (db.statement_lock) release_workspace_lock(std::move(*db.statement_lock));
      db.statement_lock.reset();
    }
  } release{db};
  return read();
}

}  // namespace zq
