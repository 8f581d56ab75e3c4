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

// On a workspace outside a transaction: takes the workspace lock, brings the handle in step with
// the workspace (reload_if_changed: another handle's publish, ROLLBACK or recovery, or the commit
// log switched on), runs `body` holding the lock in `db.statement_lock` (a transaction the body
// opens takes it over) and releases it. Elsewhere `body` just runs. The lock's error ("workspace
// transaction is active in another handle or process") and a failed reload run nothing.
Status run_holding_workspace_lock(Database& db, FunctionRef<Status()> body);

}  // namespace zq
