/*
 * Moves a staged page journal from `preparing` to `active` in one of three ways: on its own, as
 * the journal attached to a store, or together with its first undo image. Every path goes through
 * move_into_place. That function flushes the batch, renames the directory, and only then records
 * in JournalState that the journal is active and that the name of `active` is not durable yet. A
 * caller that later flushes the log directory clears that flag.
 */
#include "journal/journal_activation.h"

#include "base/fault.h"
#include "journal/journal_files.h"
#include "platform/flush_batch.h"
#include "platform/fs.h"

namespace zq {

namespace fs = std::filesystem;

namespace {

// The state changes only after the flush and the rename succeed. On failure `staged` stays set and
// `active_directory` is unchanged, so the journal is still treated as being in `preparing`.
Status move_into_place(JournalState& state, FlushBatch& batch) {
  ZQ_TRY(move_staged_journal_into_place(log_directory(state.root), *state.staged, batch));
  state.active_directory = std::move(state.staged->directory);
  state.staged.reset();
  state.active_name_unflushed = true;
  return ok();
}

}  // namespace

Status activate_page_journal(JournalState& state) {
  if (!state.staged) return ok();
  FlushBatch batch(&state.flush_route);
  return move_into_place(state, batch);
}

// A store without a journal needs nothing. Any journal it holds must be a JournalState, which the
// dynamic_cast checks as an invariant.
Status activate_attached_page_journal(DevelopmentStore& store, ActiveNameFlush flush) {
  PageWriteJournal* journal = store.journal();
  if (journal == nullptr) return ok();
  auto* state = dynamic_cast<JournalState*>(journal);
  ZQ_INVARIANT(state != nullptr, "the page store's journal is not a page journal");
  ZQ_TRY(activate_page_journal(*state));
  // The flag prevents a second flush when an earlier step already made the name of `active`
  // durable.
  if (flush == ActiveNameFlush::Now && state->active_name_unflushed) {
    ZQ_TRY(flush_log_directory(*state));
    state->active_name_unflushed = false;
  }
  return ok();
}

Status activate_page_journal_with_image(JournalState& state, uint64_t page_id,
                                        std::span<const uint8_t> image) {
  ZQ_INVARIANT(state.staged.has_value(), "the page journal is already in place");
  const fs::path log = log_directory(state.root);
  const fs::path undo = log / kPreparingName / kUndoName;
  const fs::path path = undo / format_journal_entry_name(page_id);
  // A failed earlier attempt may have left this image behind; `preparing` is not read by
  // anyone, so it is simply written again.
  if (state.staged_image_attempted && path_exists(path)) ZQ_TRY(remove_file(path));
  state.staged_image_attempted = true;
  ZQ_ASSIGN_OR_RETURN(File file, write_checksummed_file_unflushed(path, image));
  FlushBatch batch(&state.flush_route);
  batch.add_file(file);
  batch.add_directory(undo);
  ZQ_TRY(move_into_place(state, batch));
  file.close();
  add_journal_entry(state, image.size());
  // `active` must be durable before the page is overwritten.
  ZQ_TRY(flush_log_directory(state));
  state.active_name_unflushed = false;
  return ok();
}

}  // namespace zq
