// JournalState: the in-memory state of the page journal attached to a workspace's chunk store
// (storage/chunk_store.h, its journal slot) while a transaction on a logged workspace is open,
// and the byte accounting every journal step charges against the commit-log limits.
//
// While attached, every page write of the store first runs the undo capture
// (journal/undo_capture.h) through before_page_write. The state owns the set of pages written in
// the transaction and the running charge; both only grow until the state goes away at COMMIT or
// when ROLLBACK replaces the store. It never writes a chunk file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "journal/journal_files.h"
#include "journal/journal_staging.h"
#include "platform/file.h"
#include "platform/fs.h"
#include "storage/page_write_journal.h"

namespace zq {

// Bytes charged for a page's first write in a transaction: its image plus one digest prefix.
inline constexpr uint64_t kPageChargeBytes = 4128;

struct JournalState final : PageWriteJournal {
  std::filesystem::path root;  // the workspace directory
  uint64_t sequence = 0;       // the commit sequence the transaction receives
  uint64_t before_tx = 0;      // the manifest clock at BEGIN
  uint64_t page_count = 0;     // pages with smaller ids existed at BEGIN and get an undo image
  std::set<uint64_t> captured_pages;  // ids written during the transaction
  uint64_t max_transaction_bytes = 0;
  uint64_t max_retained_bytes = 0;
  uint64_t max_retained_commits = 0;
  uint64_t charged = 0;                // bytes charged to the transaction so far
  uint64_t retained_bytes = 0;         // size of the `.zq-log` tree when the journal was prepared
  std::set<std::string> before_blobs;  // the manifest's cas_hashes at BEGIN
  // The rename of `preparing` to `active` is not flushed yet: the log directory is flushed with
  // the first undo image, or at the start of the commit when no page needed one.
  bool active_name_unflushed = false;
  // A journal prepared for deferred activation (journal/journal_activation.h) still waiting in
  // `preparing`, unflushed; empty once it is `active`.
  std::optional<StagedJournal> staged;
  // `active`, open since it was assembled as `preparing` (not for a journal moved into place at
  // once): the commit flushes it without opening it again.
  Directory active_directory;
  // The log directory, opened by its first flush in the transaction (flush_log_directory), or
  // kept from this handle's last commit (CommitLogCache).
  Directory log_handle;
  // Whether a flush in the workspace may wait for a device, once a flush batch has asked
  // (FlushBatch); kept from commit to commit by the cache.
  std::optional<bool> flush_route;
  // The first undo image of a deferred journal was attempted: a failed attempt may have left
  // it in `preparing`.
  bool staged_image_attempted = false;
  // The change record was attempted, charging `change_charge`: a COMMIT that failed after that
  // may have left the record in `active`, where nothing reads it, and a second COMMIT of the
  // transaction writes it anew.
  bool change_attempted = false;
  uint64_t change_charge = 0;
  // What the journal's own files add to the `.zq-log` tree (as scan_commit_log_tree counts
  // them below the journal's directory), known while every write into the journal went as
  // planned; empty after any failure there, and for a journal moved into place at once.
  std::optional<JournalTreeSize> tree_growth;
  // The manifest the last publish under this journal wrote: its bytes, and its file, open and
  // not flushed yet; the commit flushes it together with its record.
  struct PublishedManifest {
    File file;
    std::vector<uint8_t> bytes;
  };
  std::optional<PublishedManifest> published_manifest;

  // The undo capture of page `page_id` (capture_undo_page).
  // REQUIRES: `store_root` is `root`.
  Status before_page_write(const std::filesystem::path& store_root, uint64_t page_id,
                           FunctionRef<Result<Page>()> current_image) override;
};

// The log directory of the state's workspace, opened on first use and kept for the transaction.
Result<const Directory*> open_log_directory(JournalState& state);
// Flushes the log directory through that handle.
Status flush_log_directory(JournalState& state);

// Adds one checksummed file of `payload_bytes` bytes (or, with no payload, one directory) to
// state.tree_growth, if it is known.
void add_journal_entry(JournalState& state, std::optional<uint64_t> payload_bytes);

// Charges n bytes. ResourceLimit "journal size overflow" when charged + n overflows;
// ResourceLimit "commit log byte limit reached; reduce transaction or prune history" when
// charged + n exceeds max_transaction_bytes or retained_bytes + charged + n (saturating) exceeds
// max_retained_bytes. Nothing is charged on failure; a charge that reaches a limit exactly is
// allowed.
Status check_retained_byte_budget(JournalState& state, uint64_t n);

}  // namespace zq
