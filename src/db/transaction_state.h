// TransactionState: which transaction, if any, a database handle is in, and what that
// transaction owns until it ends:
//   None            no transaction
//   MemorySnapshot  BEGIN on an in-memory database: a single-file image of the database taken
//                   at BEGIN without its blob pool, and a blob store sharing the database's
//                   immutable blob bytes in its place, which ROLLBACK imports back; the image is
//                   wiped before its memory is freed, shared blob bytes when their last holder
//                   releases them
//   Workspace       BEGIN on a workspace: the held workspace lock, how the transaction is made
//                   durable (backup and marker, or the page journal), a copy of the workspace path
// Both open kinds keep the handle's autopublish and atomic-manifest flags as they were at BEGIN.
//
// Releasing a state releases what it owns: the image is wiped, the lock is unlocked (a failure
// ignored) and its file closed. BEGIN, COMMIT and ROLLBACK (db/txn/transaction.h) are the only code
// that changes a handle's state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <variant>
#include <vector>

#include "platform/lock.h"
#include "storage/blob_store.h"

namespace zq {

// A database image held in memory; its bytes are overwritten with zeros before they are freed.
class SnapshotImage {
 public:
  SnapshotImage() = default;
  explicit SnapshotImage(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  SnapshotImage(SnapshotImage&& other) noexcept;
  SnapshotImage& operator=(SnapshotImage&& other) noexcept;
  SnapshotImage(const SnapshotImage&) = delete;
  SnapshotImage& operator=(const SnapshotImage&) = delete;
  ~SnapshotImage() { wipe(); }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // Overwrites the bytes with zeros and frees them.
  void wipe();

 private:
  std::vector<uint8_t> bytes_;
};

struct MemorySnapshotTransaction {
  SnapshotImage image;
  std::unique_ptr<BlobStore> blobs;  // the blob entries at BEGIN, sharing their bytes
  bool saved_autopublish = false;
  bool saved_atomic_manifest = false;
};

// How a workspace transaction is made durable: the backup copy and recovery marker (commit log
// off) or the page journal (commit log on).
enum class WorkspaceTransactionKind : uint8_t { BackupMarker, PageJournal };

struct WorkspaceTransaction {
  FileLock lock;
  WorkspaceTransactionKind kind = WorkspaceTransactionKind::BackupMarker;
  std::filesystem::path workspace;
  bool saved_autopublish = false;
  bool saved_atomic_manifest = false;
  // Blob entries the store held after BEGIN's publish; entries from here on are the
  // transaction's, and their files are flushed before a marker COMMIT removes its marker.
  uint64_t blobs_at_begin = 0;
};

struct TransactionState {
  enum class Kind : uint8_t { None, MemorySnapshot, Workspace };

  std::variant<std::monostate, MemorySnapshotTransaction, WorkspaceTransaction> state;

  Kind kind() const { return static_cast<Kind>(state.index()); }
  bool is_open() const { return kind() != Kind::None; }
};

}  // namespace zq
