#include "journal/undo_capture.h"

#include "journal/journal_activation.h"
#include "journal/journal_files.h"
#include "platform/durable.h"
#include "platform/flush_batch.h"

namespace zq {

namespace fs = std::filesystem;

fs::path undo_directory(const fs::path& workspace) {
  return log_directory(workspace) / kActiveName / kUndoName;
}

fs::path undo_page_path(const fs::path& workspace, uint64_t page_id) {
  return undo_directory(workspace) / format_journal_entry_name(page_id);
}

Status capture_undo_page(JournalState& state, uint64_t page_id,
                         FunctionRef<Result<Page>()> current_image) {
  if (state.captured_pages.contains(page_id)) return ok();
  ZQ_TRY(check_retained_byte_budget(state, kPageChargeBytes));
  if (page_id >= state.page_count) {
    state.captured_pages.insert(page_id);
    return ok();
  }
  ZQ_ASSIGN_OR_RETURN(Page old_image, current_image());
  if (state.staged) {
    // The transaction's first overwrite: the image travels with the journal into place.
    ZQ_TRY(activate_page_journal_with_image(state, page_id, old_image));
    state.captured_pages.insert(page_id);
    return ok();
  }
  const fs::path path = undo_page_path(state.root, page_id);
  fs::path temp = path;
  temp += kUndoTempSuffix;
  ZQ_ASSIGN_OR_RETURN(File image, write_checksummed_file_unflushed(temp, old_image));
  // The image must be whole before it takes its name; `active` itself must be durable before
  // the page is overwritten. Neither has to reach the disk before the other.
  FlushBatch batch(&state.flush_route);
  batch.add_file(image);
  if (state.active_name_unflushed) {
    ZQ_ASSIGN_OR_RETURN(const Directory* log, open_log_directory(state));
    batch.add_directory(*log, log_directory(state.root));
  }
  ZQ_TRY(batch.flush());
  image.close();
  state.active_name_unflushed = false;
  // A retry after a failed directory flush finds its own earlier, identical image here: the
  // page was not written in between, so replacing it changes nothing.
  ZQ_TRY(rename_durably(temp, path, Overwrite::Replace));
  add_journal_entry(state, old_image.size());
  state.captured_pages.insert(page_id);
  return ok();
}

}  // namespace zq
