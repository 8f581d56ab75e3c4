// Transactions and the run-in-transaction wrappers: BEGIN, COMMIT and ROLLBACK of the one
// explicit transaction a database handle may hold, and the wrappers that put a write (the body)
// inside a transaction so that it happens entirely or not at all.
//
// A transaction is open exactly when `db.transaction.is_open()`. In memory it is a whole image
// of the database taken at BEGIN (ROLLBACK imports it back); on a workspace it holds the
// workspace lock until it ends and is made durable by the page journal (commit log on) or the
// backup copy and recovery marker (commit log off). A failed COMMIT leaves the transaction open
// unless its outcome is unknown; ROLLBACK always ends it. The generic forms:
//   - run_in_transaction always opens its own transaction: BEGIN, body, COMMIT; a failed body or
//     commit is rolled back;
//   - run_statement_in_transaction opens one only when none is open; inside an open transaction
//     it runs the body there and rolls the caller's whole transaction back when the body fails.
// A rollback that fails too is TransactionOutcomeUnknown carrying both display texts. The row
// writes use these forms through db/write/write_transactions.h, DROP TABLE through
// db/ddl/drop_table.h.
#pragma once

#include "base/error.h"
#include "base/function_ref.h"
#include "db/database.h"

namespace zq {

// Each of the three first refuses a handle that needs reopening (check_not_needing_reopen).
// ReadOnly on a read-only store; Transaction "a transaction is already active"; the lock,
// publish and preparation errors of a workspace (the lock released again). In memory the whole
// database is exported as the snapshot; on a workspace the lock is held until the transaction
// ends. Autopublish is off while the transaction is open.
Status begin_transaction(Database& db);
// Transaction "no transaction is active"; the publish and journal or marker errors (the
// transaction stays open unless the error is TransactionOutcomeUnknown).
Status commit_transaction(Database& db);
// Transaction "no transaction is active"; a failure after the first restoring step is
// TransactionOutcomeUnknown and leaves no transaction open (a workspace handle then holds an
// empty in-memory database that refuses every later operation until it is reopened; the next
// open of the workspace finishes the recovery).
Status rollback_transaction(Database& db);

// TransactionOutcomeUnknown "operation failed ({}); rollback also failed ({})".
DbError make_rollback_failure_error(const DbError& first, const DbError& rollback);

using TransactionBody = FunctionRef<Status()>;
Status run_in_transaction(Database& db, TransactionBody body);
Status run_statement_in_transaction(Database& db, TransactionBody body);

// A built persistent retrieval index entered into the retrieval index map under its name
// (replacing an index of that name), in a transaction of its own or joined; the manifest-durable
// flag is cleared and, under autopublish, the catalog published. The COMMIT publishes it.
Status run_index_build_in_transaction(Database& db, PersistentRetrievalIndex index);

}  // namespace zq
