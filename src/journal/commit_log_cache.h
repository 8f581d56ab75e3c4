// CommitLogCache: what one handle already knows about the `.zq-log` directory of its workspace,
// so that its BEGIN and its logged publishes need not list and stat every retained commit again.
//
// It keeps the retained list (with the checkpoint it was verified against) and the size and entry
// count of the whole tree, each tied to the stamp of `.zq-log` itself (platform/fs.h: identity,
// link count, change times) taken before the listing. Every writer of the log adds, renames or
// removes an entry of `.zq-log` (a commit renames `active` to its sequence, a pruning writes the
// checkpoint and removes directories, a preparation or recovery creates and removes the staging
// directories), so another handle's work shows as a new stamp. On top of the stamp, every use
// reads the checkpoint and the reference manifest again and verifies the history against them;
// a commit by another handle moves the manifest's anchor past the known list and so fails that
// check. Any mismatch or failure falls back to the full load, whose result and errors are then
// exactly those of load_commit_log_state; only a successful full load fills the cache.
//
// The handle's own commits extend the cache: the commit's directory is walked once and added.
// The cache never writes anything, and it never replaces a check of what a commit writes. What
// it does not see is a change inside a retained commit's directory that leaves `.zq-log` itself
// untouched (a record deleted or a file grown by hand): that is found by the next full load
// (open, status, change stream, pruning, or a handle without a cache).
//
// Twin of the full load (commit_log_state.h), kept to spare the listing and a stat per commit;
// both end in the one check of the history, verify_commit_log_history.
// tests/db/txn/commit_log_cache_test.cpp proves the cached view equal to a full load through
// the log's life and under damage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/error.h"
#include "journal/commit_log_status.h"
#include "journal/journal_files.h"
#include "platform/fs.h"

namespace zq {

class CommitLogCache {
 public:
  // load_commit_log_state of `workspace`, reusing the known retained list while `.zq-log` keeps
  // its stamp and the checkpoint its value. Same result and errors as the full load.
  // `known_manifest` as for load_commit_log_state.
  Result<CommitLogState> load(const std::filesystem::path& workspace,
                              const std::vector<uint8_t>* known_manifest = nullptr);

  // A BEGIN's load when `.zq-log` is still, by its stamp, the directory this handle's own last
  // commit left: no `active`, `preparing` or `discarded` in it then, and every entry added,
  // removed or renamed since moves the stamp. The checkpoint is read again and the history
  // verified against `known_manifest` (the manifest read under this lock) as load() does. On
  // success the staging directories need no look and tree_bytes() no stamp; `nullopt` when
  // anything differs or fails, and the caller takes the full path (load() and its checks).
  // REQUIRES: the workspace lock is held.
  std::optional<CommitLogState> load_as_left(const std::filesystem::path& workspace,
                                             const std::vector<uint8_t>& known_manifest);

  // The tree size known with the stamp load_as_left() just matched.
  // REQUIRES: load_as_left() returned a state since the lock was taken.
  uint64_t tree_bytes_as_left() const;

  // The log directory's handle kept from this handle's last commit; the stamp load_as_left()
  // matched names the same directory. A closed handle otherwise. Handed over once.
  Directory take_log_handle();

  // The total size of the `.zq-log` tree, as scan_commit_log_tree(log, 0, counter at 0) gives it
  // (same errors): known after a commit of this handle, else walked and remembered.
  // REQUIRES: the workspace lock is held, and load() succeeded since it was taken.
  Result<uint64_t> tree_bytes(const std::filesystem::path& log_dir);

  // The preparation of the journal that will commit as `sequence` is complete (its tree size
  // came from tree_bytes). REQUIRES: the workspace lock is held.
  void expect_commit(uint64_t sequence);

  // The journal was renamed to `sequence` and the log directory flushed: adds the commit's
  // directory to what is known. `written` is what the journal's files add below that directory
  // when its writer knows it exactly (every file in it written by this handle under the lock);
  // otherwise the directory is walked. Anything unexpected (another sequence than the one
  // prepared, a walk that fails) forgets everything instead. Never fails.
  // REQUIRES: the workspace lock is still held.
  // `log_handle` (may be closed) is the commit's open handle of the log directory, kept for the
  // next BEGIN while its identity is that of the stamp taken here.
  void record_commit(const std::filesystem::path& log_dir, uint64_t sequence,
                     std::optional<JournalTreeSize> written = std::nullopt,
                     Directory log_handle = Directory{});

  // Whether a flush in the workspace may wait for a device, as the last commit's flush batches
  // found (FlushBatch); unknown at first. Only the speed of a flush depends on it.
  std::optional<bool> flush_route() const { return flush_route_; }
  void keep_flush_route(std::optional<bool> route) { flush_route_ = route; }

  // Forgets everything; the next load is a full one.
  void clear();

 private:
  struct TreeSize {
    uint64_t bytes = 0;
    uint64_t visited = 0;  // entries counted by the walk, files and directories
  };

  bool known_ = false;
  PathStamp stamp_;  // of `.zq-log` when the list (and the tree size) was taken
  uint64_t pruned_through_ = 0;
  std::vector<uint64_t> retained_;
  std::optional<TreeSize> tree_;
  std::optional<uint64_t> expected_commit_;
  // stamp_ was taken right after this handle's own commit, with no staging directory left.
  bool left_by_commit_ = false;
  // `.zq-log` as that commit flushed it, opened under the same lock as stamp_ was taken.
  Directory log_handle_;
  std::optional<bool> flush_route_;
};

}  // namespace zq
