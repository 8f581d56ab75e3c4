#include "db/txn/transaction_workspace.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/exclusive.h"
#include "db/open/open.h"
#include "db/open/workspace_sync.h"
#include "db/publish/publish.h"
#include "journal/journal_files.h"
#include "journal/page_journal.h"
#include "journal/recovery_marker.h"
#include "journal/workspace_lock.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace zq {
namespace {

namespace fs = std::filesystem;

tl::unexpected<DbError> release_and_fail(FileLock lock, DbError error) {
  release_workspace_lock(std::move(lock));
  return fail(std::move(error));
}

// Flushes the blob files of the entries from `first` on that are not known to be durable, with
// the directories holding them, and marks them durable.
Status flush_blob_files_from(Database& db, const fs::path& workspace, uint64_t first) {
  std::set<fs::path> flushed_dirs;
  ExclusiveUse use(db.storage_guard, "database storage");
  for (uint64_t i = first; i < db.blobs.entry_count(); ++i) {
    if (db.blobs.entry_durable(i)) continue;
    ZQ_TRY(flush_blob_file(make_blob_path(workspace, db.blobs.entry_digest(i)), flushed_dirs));
    db.blobs.mark_durable(i);
  }
  return ok();
}

// The blob files of the entries the transaction added, and the directories holding them, made
// durable: the marker's removal is the commit point, and the committed manifest lists them.
Status flush_transaction_blobs(Database& db, const WorkspaceTransaction& txn) {
  return flush_blob_files_from(db, txn.workspace, txn.blobs_at_begin);
}

// BEGIN's backup with the commit log off. The backup links the blob files instead of copying
// them, so their data must be durable first: every file the store lists is flushed here unless
// the store knows it to be (written flushed, or flushed by an earlier commit); a file the store
// does not list is flushed by the preparation itself.
Status prepare_marker_backup(Database& db, const fs::path& workspace) {
  ZQ_TRY(flush_blob_files_from(db, workspace, 0));
  ExclusiveUse use(db.storage_guard, "database storage");
  const BlobStore& blobs = db.blobs;
  // The last directory found to be the one the store keeps files of its two-digit prefix in.
  std::string fan_out;
  return prepare_backup_marker(workspace, [&](const fs::path& directory, std::string_view name) {
    Result<Digest> digest = parse_digest_hex(name);
    if (!digest || format_digest_hex(*digest) != name) return false;
    // Only a file where the store keeps that digest is the store's.
    const std::string_view prefix = name.substr(0, 2);
    if (directory.native() != fan_out || !fan_out.ends_with(prefix)) {
      if (make_blob_path(workspace, *digest).parent_path() != directory) return false;
      fan_out = directory.native();
    }
    const std::optional<uint64_t> entry = blobs.find(*digest);
    return entry && blobs.entry_durable(*entry);
  });
}

DbError rollback_failure(const DbError& error) {
  if (error.is(ErrorKind::TransactionOutcomeUnknown)) return error;
  return DbError::transaction_outcome_unknown(
      "transaction rollback failed after consuming its recovery state (" + format_error(error) +
      ")");
}

// Puts the workspace back as it was at BEGIN.
Status restore_workspace(const WorkspaceTransaction& txn) {
  if (txn.kind == WorkspaceTransactionKind::BackupMarker) {
    return restore_workspace_backup(txn.workspace);
  }
  const std::filesystem::path log = log_directory(txn.workspace);
  if (!path_exists(log / kActiveName / kHeaderName)) {
    // A journal never moved into place: the transaction changed no live file, and recovery only
    // removes `preparing`.
    if (path_exists(log / kPreparingName) && !path_exists(log / kActiveName)) {
      return recover_page_journal(txn.workspace);
    }
    return fail(DbError::transaction_outcome_unknown("active page journal is missing"));
  }
  return recover_page_journal(txn.workspace);
}

}  // namespace

Result<WorkspaceTransaction> begin_workspace_transaction(Database& db) {
  WorkspaceTransaction txn;
  txn.workspace = *db.workspace;
  txn.saved_autopublish = db.autopublish;
  txn.saved_atomic_manifest = db.atomic_manifest;
  FileLock lock;
  // The manifest as read under this lock, when it is still what the workspace holds.
  std::optional<std::vector<uint8_t>> manifest;
  if (db.statement_lock) {
    // The statement that opens this transaction took the lock and synced the catalog under it.
    lock = std::move(*db.statement_lock);
    db.statement_lock.reset();
  } else {
    ZQ_ASSIGN_OR_RETURN(lock, lock_workspace(txn.workspace, std::move(db.kept_lock)));
    // Another handle may have committed since this one last looked: start from its catalog.
    std::vector<uint8_t> read;
    if (Status synced = reload_if_changed(db, &read); !synced) {
      return release_and_fail(std::move(lock), synced.error());
    }
    if (!read.empty()) manifest = std::move(read);
  }

  if (!db.commit_log || !db.manifest_durable) {
    manifest.reset();
    Status published = publish_catalog_atomically(db);
    if (!published) return release_and_fail(std::move(lock), published.error());
  }

  if (db.commit_log) {
    txn.kind = WorkspaceTransactionKind::PageJournal;
    Status prepared = ok();
    {
      ExclusiveUse use(db.storage_guard, "database storage");
      DevelopmentStore* store = db.cache.store().development();
      prepared = store ? prepare_page_journal(*store, *db.commit_log, &db.commit_log_cache,
                                              JournalActivation::Deferred,
                                              manifest ? &*manifest : nullptr)
                       : fail(DbError::read_only());
    }
    if (!prepared) return release_and_fail(std::move(lock), prepared.error());
  } else {
    txn.kind = WorkspaceTransactionKind::BackupMarker;
    Status prepared = prepare_marker_backup(db, txn.workspace);
    if (!prepared) return release_and_fail(std::move(lock), prepared.error());
  }
  txn.blobs_at_begin = db.blobs.entry_count();
  txn.lock = std::move(lock);
  return txn;
}

Status commit_workspace_step(Database& db, const WorkspaceTransaction& txn) {
  if (txn.kind == WorkspaceTransactionKind::BackupMarker) {
    ZQ_TRY(flush_transaction_blobs(db, txn));
    return remove_transaction_marker(txn.workspace);
  }
  ExclusiveUse use(db.storage_guard, "database storage");
  DevelopmentStore* store = db.cache.store().development();
  if (store == nullptr) return fail(DbError::read_only());
  return commit_page_journal(*store, &db.commit_log_cache);
}

Status rollback_workspace_transaction(Database& db, WorkspaceTransaction txn) {
  const std::optional<CommitLogLimits> commit_log = db.commit_log;
  // From here the recovery state is consumed: the transaction's pages, catalog and journal
  // state go without anything being written, and the handle stays this empty database until
  // the reload succeeds.
  db = open_memory();
  db.needs_reopen = true;

  Status restored = restore_workspace(txn);
  if (!restored) return release_and_fail(std::move(txn.lock), rollback_failure(restored.error()));
  Result<Database> reloaded = open_workspace_holding_lock(txn.workspace);
  release_workspace_lock(std::move(txn.lock));
  if (!reloaded) return fail(rollback_failure(reloaded.error()));

  db = std::move(*reloaded);
  db.commit_log = commit_log;
  db.autopublish = txn.saved_autopublish;
  db.atomic_manifest = txn.saved_atomic_manifest;
  db.manifest_durable = false;
  return ok();
}

}  // namespace zq
