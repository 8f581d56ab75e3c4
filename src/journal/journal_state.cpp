/*
 * Runs the journal's undo capture before each page write and keeps the helpers that journal steps
 * share: one log-directory handle, opened lazily and reused by every flush in the transaction, a
 * tally of the files the journal adds to the log tree, and the byte charge checked against both
 * the transaction limit and the retained-log limit.
 */
#include "journal/journal_state.h"

#include <limits>

#include "base/fault.h"
#include "journal/undo_capture.h"

namespace zq {

Status JournalState::before_page_write(const std::filesystem::path& store_root, uint64_t page_id,
                                       FunctionRef<Result<Page>()> current_image) {
  ZQ_INVARIANT(store_root == root, "page journal attached to another workspace's store");
  Status captured = capture_undo_page(*this, page_id, current_image);
  // A failed capture may leave an image behind: the commit's directory is then walked.
  if (!captured) tree_growth.reset();
  return captured;
}

Result<const Directory*> open_log_directory(JournalState& state) {
  // The handle is opened once and kept in the state, so later flushes in the same transaction
  // reuse it.
  if (!state.log_handle.is_open()) {
    ZQ_ASSIGN_OR_RETURN(state.log_handle, Directory::open(log_directory(state.root)));
  }
  return &state.log_handle;
}

Status flush_log_directory(JournalState& state) {
  ZQ_ASSIGN_OR_RETURN(const Directory* log, open_log_directory(state));
  return log->flush(log_directory(state.root));
}

void add_journal_entry(JournalState& state, std::optional<uint64_t> payload_bytes) {
  if (!state.tree_growth) return;
  state.tree_growth->entries += 1;
  // A checksummed file counts its payload plus one digest prefix; a directory (no payload) adds an
  // entry but no bytes.
  if (payload_bytes) state.tree_growth->bytes += kDigestPrefixSize + *payload_bytes;
}

Status check_retained_byte_budget(JournalState& state, uint64_t n) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Checked before adding so charged + n cannot wrap.
  if (state.charged > kMax - n) return fail(DbError::resource_limit("journal size overflow"));
  const uint64_t next = state.charged + n;
  // Saturates instead of failing, so a huge retained size simply exceeds max_retained_bytes.
  const uint64_t retained = state.retained_bytes > kMax - next ? kMax : state.retained_bytes + next;
  if (next > state.max_transaction_bytes || retained > state.max_retained_bytes) {
    return fail(DbError::resource_limit(
        "commit log byte limit reached; reduce transaction or prune history"));
  }
  // Example: charged 100, n 50, transaction limit 150 gives next 150, allowed because only a
  // larger value fails.
  state.charged = next;
  return ok();
}

}  // namespace zq
