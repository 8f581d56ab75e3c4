// The guards every writing operation starts with.
//
// begin_mutation, in this order: a logged workspace outside a transaction is refused
// (Transaction "low-level mutations on a logged workspace require an explicit transaction; SQL
// queries are atomic automatically"), a read-only page store is refused (ReadOnly), then the
// manifest-durable flag is cleared. A refused write changes nothing.
//
// run_holding_workspace_lock: how a write outside a transaction meets the other handles on its
// workspace.
#pragma once

#include "base/error.h"
#include "base/function_ref.h"
#include "db/database.h"

namespace zq {

Status begin_mutation(Database& db);

// Called by a write right before it first changes the catalog, the pages or the blobs, after the
// checks that refuse it without a change: a write outside a transaction that fails after this is
// undone (see run_holding_workspace_lock).
void note_unpublished_change(Database& db);

// On a workspace outside a transaction: takes the workspace lock, brings the handle in step with
// the workspace (reload_if_changed: another handle's publish, ROLLBACK or recovery, or the commit
// log switched on), runs `body` holding the lock in `db.statement_lock` (a transaction the body
// opens takes it over) and releases it. Elsewhere `body` just runs. The lock's error ("workspace
// transaction is active in another handle or process") and a failed reload run nothing.
// A body that fails after it changed the handle (note_unpublished_change) on a workspace without
// the commit log is undone before the lock is released: the handle loads the workspace again,
// putting back what the write wrote before its manifest, so the handle, every other handle and
// every later open read the state before the call and the handle goes on writing. When that
// load fails too the handle needs a reopen. The body's error is returned either way.
Status run_holding_workspace_lock(Database& db, FunctionRef<Status()> body);

}  // namespace zq
