// The workspace half of BEGIN, COMMIT and ROLLBACK (db/txn/transaction.h): a transaction on a
// workspace directory holds the workspace lock from BEGIN until it ends, and is made durable by
// the page journal when the commit log is on, or by the backup copy and recovery marker when it
// is off.
//
// Owns the steps between the handle and those two protocols: the publishes around BEGIN and
// COMMIT, the blob flush a marker COMMIT owes before its commit point, and ROLLBACK's restore
// and reload. It never releases the transaction's lock while a step that the lock protects is
// still to run: ROLLBACK keeps it through the reload, so no other handle can slip in between
// the restore and the catalog being read back.
#pragma once

#include "base/error.h"
#include "db/database.h"
#include "db/transaction_state.h"

namespace zq {

// BEGIN on a workspace: takes the lock, publishes atomically (skipped when the log is on and
// the manifest is already durable), then prepares the journal or the marker. On failure the
// lock is released and nothing of the transaction is left open; the handle's flags are as
// before. REQUIRES: a workspace database without an open transaction.
Result<WorkspaceTransaction> begin_workspace_transaction(Database& db);

// COMMIT's own step after its atomic publish: the marker removed (after the transaction's blob
// files were flushed), or the journal committed into the log. A failure leaves the state as it
// was, except a failure after the commit point (the marker removed, the journal renamed), which
// is TransactionOutcomeUnknown and which the caller treats as the transaction's end.
Status commit_workspace_step(Database& db, const WorkspaceTransaction& txn);

// ROLLBACK of a workspace transaction: the handle becomes an empty in-memory database, the
// workspace is put back (journal recovery or backup restore) and loaded again under the
// transaction's lock, which is released at the end in every case. The reloaded handle keeps
// `commit_log` as it was and the flags saved at BEGIN. Every failure is
// TransactionOutcomeUnknown and leaves the empty in-memory database, marked `needs_reopen`.
Status rollback_workspace_transaction(Database& db, WorkspaceTransaction txn);

}  // namespace zq
