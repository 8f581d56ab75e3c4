// BEGIN, COMMIT and ROLLBACK in every storage mode. The memory snapshot lives here; the
// workspace steps are db/txn/transaction_workspace.h. The wrappers are
// db/txn/run_in_transaction.cpp.
#include "db/txn/transaction.h"

#include <utility>

#include "db/image/image.h"
#include "db/publish/publish.h"
#include "db/txn/transaction_workspace.h"
#include "journal/recovery_marker.h"

namespace zq {
namespace {

// The saved flags of whichever open kind the state holds.
struct SavedFlags {
  bool autopublish = false;
  bool atomic_manifest = false;
};

SavedFlags saved_flags(const TransactionState& transaction) {
  if (const auto* m = std::get_if<MemorySnapshotTransaction>(&transaction.state)) {
    return {m->saved_autopublish, m->saved_atomic_manifest};
  }
  const auto& w = std::get<WorkspaceTransaction>(transaction.state);
  return {w.saved_autopublish, w.saved_atomic_manifest};
}

Status rollback_memory_snapshot(Database& db, MemorySnapshotTransaction snapshot) {
  Result<Database> imported =
      import_image_sharing_blobs(snapshot.image.bytes(), std::move(*snapshot.blobs));
  snapshot.image.wipe();
  if (!imported) {
    db.autopublish = snapshot.saved_autopublish;
    db.atomic_manifest = snapshot.saved_atomic_manifest;
    return fail(DbError::transaction_outcome_unknown(
        "transaction rollback failed after consuming its recovery state (" +
        format_error(imported.error()) + ")"));
  }
  imported->commit_log = db.commit_log;
  imported->autopublish = snapshot.saved_autopublish;
  imported->atomic_manifest = snapshot.saved_atomic_manifest;
  imported->manifest_durable = false;
  db = std::move(*imported);
  return ok();
}

}  // namespace

Status begin_transaction(Database& db) {
  ZQ_TRY(check_not_needing_reopen(db));
  if (db.read_only()) return fail(DbError::read_only());
  if (db.transaction.is_open()) {
    return fail(DbError::transaction("a transaction is already active"));
  }

  if (!db.workspace) {
    MemorySnapshotTransaction snapshot;
    snapshot.saved_autopublish = db.autopublish;
    snapshot.saved_atomic_manifest = db.atomic_manifest;
    // Blobs never change once stored: the snapshot shares their bytes instead of copying them.
    ZQ_ASSIGN_OR_RETURN(SharedBlobImage image, export_image_sharing_blobs(db));
    snapshot.image = SnapshotImage(std::move(image.image));
    snapshot.blobs = std::make_unique<BlobStore>(std::move(image.blobs));
    db.autopublish = false;
    db.transaction.state = std::move(snapshot);
    return ok();
  }

  ZQ_ASSIGN_OR_RETURN(WorkspaceTransaction txn, begin_workspace_transaction(db));
  db.autopublish = false;
  db.transaction.state = std::move(txn);
  return ok();
}

Status commit_transaction(Database& db) {
  ZQ_TRY(check_not_needing_reopen(db));
  if (!db.transaction.is_open()) return fail(DbError::transaction("no transaction is active"));
  const SavedFlags saved = saved_flags(db.transaction);
  auto* workspace = std::get_if<WorkspaceTransaction>(&db.transaction.state);

  if (workspace != nullptr) db.atomic_manifest = true;
  Status published = publish_catalog(db);
  if (!published) {
    db.atomic_manifest = saved.atomic_manifest;
    return published;
  }

  // Set when the step failed after its commit point (the journal's rename, the marker's
  // removal): the commit is what every reader now sees, so the transaction ends all the same and
  // the handle keeps its catalog, which is the workspace's; only a machine crash could still
  // undo it. A ROLLBACK could no longer.
  Status pending = ok();
  if (workspace != nullptr) {
    Status step = commit_workspace_step(db, *workspace);
    if (!step) {
      if (!step.error().is(ErrorKind::TransactionOutcomeUnknown)) return step;
      pending = std::move(step);
    }
  }

  TransactionState ended = std::exchange(db.transaction, TransactionState{});
  db.autopublish = saved.autopublish;
  db.atomic_manifest = saved.atomic_manifest;
  auto* txn = std::get_if<WorkspaceTransaction>(&ended.state);
  // After an unknown outcome the backup stays: until the marker's removal is durable, a machine
  // crash could bring the marker back, and its restore needs the whole backup. The next BEGIN
  // or open removes it.
  if (pending && txn != nullptr && txn->kind == WorkspaceTransactionKind::BackupMarker) {
    discard_transaction_backup(txn->workspace);
  }
  if (txn != nullptr) {
    txn->lock.unlock();
    db.kept_lock = std::move(txn->lock);
  }
  ended = TransactionState{};  // the image is wiped, the lock released
  return pending;
}

Status rollback_transaction(Database& db) {
  ZQ_TRY(check_not_needing_reopen(db));
  TransactionState taken = std::exchange(db.transaction, TransactionState{});
  switch (taken.kind()) {
    case TransactionState::Kind::None:
      return fail(DbError::transaction("no transaction is active"));
    case TransactionState::Kind::MemorySnapshot:
      return rollback_memory_snapshot(db,
                                      std::move(std::get<MemorySnapshotTransaction>(taken.state)));
    case TransactionState::Kind::Workspace:
      return rollback_workspace_transaction(db,
                                            std::move(std::get<WorkspaceTransaction>(taken.state)));
  }
  return ok();
}

}  // namespace zq
