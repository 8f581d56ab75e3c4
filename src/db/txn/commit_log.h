// The commit log as a database handle sees it: switching it on with its limits, the status
// report, the change stream and pruning. The log itself (retained commits, checkpoint, history
// verified against the manifest) is journal/commit_log_state.h and journal/commit_log_history.h;
// what a commit adds to it is the page journal's (journal/page_journal.h).
//
// The limits live only in the handle, never on disk: a reopened logged workspace runs with the
// defaults until enable_commit_log is called again. Switching the log on publishes the manifest
// in its logged form (with the sequence anchor), so every handle on the workspace and every
// later open knows the log is on; the first journaled BEGIN creates `.zq-log`. Pruning holds
// the workspace lock from before it reads the log to after its last removal, so it never runs
// inside any handle's workspace transaction.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "db/database.h"
#include "journal/change_commit.h"
#include "journal/commit_log_limits.h"
#include "journal/commit_log_status.h"

namespace zq {

// The limits with each 0 replaced by its default, field by field.
CommitLogLimits commit_log_limits_or_defaults(uint64_t max_transaction_bytes,
                                              uint64_t max_retained_bytes,
                                              uint64_t max_retained_commits);

// Switches the log on (or replaces this handle's limits) and raises the format version floor to
// 7 (8 stays 8). Switching it on takes the workspace lock, reloads the catalog when another
// handle changed the workspace, and publishes the manifest atomically in its logged form; on
// failure the handle and the workspace stay unlogged. Transaction "cannot configure log during
// a transaction"; Transaction "commit log requires a filesystem workspace"; ResourceLimit
// "invalid commit-log limits"; the lock's, reload's and publish's errors. A publish that fails
// once the logged manifest is in place (its directory flush) is TransactionOutcomeUnknown
// "commit log was switched on but its manifest publish failed after the rename ({})": the log
// is on for the handle and the workspace, though a machine crash could still switch it off.
Status enable_commit_log(Database& db, const CommitLogLimits& limits);

// Transaction "commit log is not enabled; call enable_commit_log first" while the log is off
// (after a look at whether another handle switched it on); Transaction "commit log requires a
// filesystem workspace"; the log's load errors. Reads without the lock; a load error it meets
// while another handle may be committing is settled under the lock (read_settled_under_lock):
// the lock-conflict error while another handle holds it, else the status read again under it.
Result<CommitLogStatus> get_commit_log_status(Database& db);

// The change stream of the handle's workspace (read_changes_since): Transaction "change stream
// requires a filesystem workspace" for a handle without one, checked before anything is read.
// Needs no lock and works with the log on or off; an error it meets is settled under the lock as
// for the status.
Result<std::vector<ChangeCommit>> changes_since(Database& db, uint64_t cursor,
                                                uint64_t max_commits);

// Prunes the retained history through `through` under the workspace lock. Transaction "cannot
// prune during a transaction"; Transaction "change stream requires a filesystem workspace"; the
// lock's error; the pruning's errors (prune_commit_log).
Status prune_changes(Database& db, uint64_t through);

}  // namespace zq
