// The recovery marker protocol: how a transaction on a workspace whose commit log is off is made
// crash-safe by a full copy of the workspace's data taken at BEGIN and a marker saying that copy
// is complete and must be put back unless the transaction commits.
//
// Files in the workspace directory W:
//   W/.zq_transaction_active       the marker: the 6 bytes "ZQTX1\n"; only its existence counts
//   W/.zq_transaction_active.tmp   the marker while it is written, before its rename
//   W/.zq_transaction_backup/      copies of the protected entries as they were at BEGIN, each
//                                  only if it existed: zq_manifest.json, chunks/, blobs/
// Protected entries are always handled in that order. Blob files never change in place (a new or
// torn one is written under a temporary name and renamed over), so the backup's blob files are
// second names (hard links) of the live ones rather than copies, and a restore links them back;
// where the file system cannot link they are copied. A blob file's data is flushed before it is
// linked unless the caller knows it to be durable already.
//
// Crash safety rests on order, and every step that order protects is flushed (files and the
// directories holding their entries) before the next: the marker appears by one rename only after
// the whole backup is durable; while it exists the next recovery puts the backup back; COMMIT
// removes the marker first and the backup only after the transaction has ended; a restore puts
// every entry back (durably) before it removes the marker, and the marker before the backup.
//
// REQUIRES (every operation): the caller holds the workspace lock (journal/workspace_lock.h).
// Never follows a link: a link met in a copied tree, in a backup or at a live entry that a
// restore would replace is refused before anything is changed through it.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "base/function_ref.h"

namespace zq {

inline constexpr char kTransactionMarkerName[] = ".zq_transaction_active";
inline constexpr char kTransactionMarkerTempName[] = ".zq_transaction_active.tmp";
inline constexpr char kTransactionBackupName[] = ".zq_transaction_backup";
inline constexpr char kTransactionMarkerContent[] = "ZQTX1\n";

// BEGIN with the commit log off: removes a stale backup and temporary marker, copies the
// protected entries into a new backup, then writes the marker. Transaction "workspace already
// has an active recovery marker" when a marker exists (nothing is touched). Any later failure
// removes what the preparation made (remove_transaction_artifacts); when that cleanup fails too,
// TransactionOutcomeUnknown "transaction preparation failed ({}); recovery-artifact cleanup also
// failed ({})".
Status prepare_backup_marker(const std::filesystem::path& workspace);

// Whether the blob file `name` in the directory `directory` is known to be on stable storage
// already (its data needs no flush before the backup links it).
using DurableBlobFile =
    FunctionRef<bool(const std::filesystem::path& directory, std::string_view name)>;

// prepare_backup_marker, with the blob files `durable` vouches for linked without a flush.
Status prepare_backup_marker(const std::filesystem::path& workspace, DurableBlobFile durable);

// COMMIT, after its publish: removes the marker, durably. Transaction "filesystem transaction
// recovery marker is missing" when there is none; a failed removal leaves the marker. The removal
// is the commit point: when the directory flush after it fails, TransactionOutcomeUnknown
// "transaction marker was removed but its directory flush failed ({})". The caller then keeps
// the backup, which a machine crash could make the marker's again, until the next BEGIN or open.
Status remove_transaction_marker(const std::filesystem::path& workspace);

// COMMIT, after the transaction has ended: removes the backup; every failure is ignored.
void discard_transaction_backup(const std::filesystem::path& workspace);

// ROLLBACK and recovery: puts every protected entry back from the backup, then removes the
// marker and the backup. Transaction "workspace transaction recovery files are incomplete"
// without a marker or without a regular backup manifest; a link inside the backup fails before
// any live entry changed; a live entry that is a link fails with Transaction "refusing to replace
// symlink during transaction recovery: {path}". A restore that fails part-way keeps the marker
// and the backup, so the next recovery tries again.
Status restore_workspace_backup(const std::filesystem::path& workspace);

// Every workspace open and ROLLBACK's reload: with a marker, restores the backup (Transaction
// "active transaction has no valid recovery manifest" when the backup has no regular manifest);
// without one, removes a leftover backup. Then removes a leftover temporary marker.
Status recover_workspace_transaction(const std::filesystem::path& workspace);

// Removes the marker, the temporary marker and the backup, in that order; "not found" is no
// failure, any other failure stops the cleanup as Io.
Status remove_transaction_artifacts(const std::filesystem::path& workspace);

// Copies a file or a directory tree, files flushed and every directory entry made durable.
// Transaction "refusing to copy symlink in workspace transaction: {path}" for a link anywhere
// in the source; the first failure ends the copy.
Status copy_workspace_tree(const std::filesystem::path& source,
                           const std::filesystem::path& destination);

// Transaction "refusing to copy symlink in workspace transaction: {path}" for a link anywhere
// in the tree (the tree's root included); Io when metadata or a listing cannot be read.
Status scan_tree_for_symlinks(const std::filesystem::path& path);

}  // namespace zq
