/*
 * Builds a journal in `preparing`, makes it `active` with a no-replace rename, and later discards
 * it. write_staged_journal leaves its two files and the directory open and unflushed inside
 * StagedJournal. move_staged_journal_into_place flushes them in one batch before the rename, which
 * lets a deferred activation add its own targets to that batch. stage_active_journal runs both
 * steps in a row for an immediate activation.
 */
#include "journal/journal_staging.h"

#include <string>

#include "journal/journal_files.h"
#include "platform/flush_batch.h"
#include "platform/fs.h"

namespace zq {

namespace fs = std::filesystem;

namespace {

std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Removes a leftover staging directory; anything but a real directory there is refused.
Status remove_leftover(const fs::path& path) {
  // A missing path needs nothing. Anything else must be a real directory before remove_tree
  // touches it.
  if (!path_exists(path)) return ok();
  ZQ_TRY(require_real_directory(path));
  return remove_tree(path);
}

}  // namespace

Result<StagedJournal> write_staged_journal(const fs::path& log_dir,
                                           std::span<const uint8_t> before_manifest,
                                           const Header& header) {
  const fs::path preparing = log_dir / kPreparingName;
  // Without a prior leftover removal, as in stage_active_journal, an existing `preparing` makes
  // this step fail. A failure later in the function leaves a partial `preparing` behind.
  ZQ_TRY(zq::create_directory(preparing));
  // The directory is opened here so its entries can be flushed in the batch at activation.
  ZQ_ASSIGN_OR_RETURN(Directory directory, Directory::open(preparing));
  ZQ_ASSIGN_OR_RETURN(File before, write_checksummed_file_unflushed(preparing / kBeforeName,
                                                                    before_manifest));
  const std::string header_json = serialize_journal_header(header);
  ZQ_ASSIGN_OR_RETURN(File header_file,
                      write_checksummed_file_unflushed(preparing / kHeaderName,
                                                       bytes_of(header_json)));
  ZQ_TRY(zq::create_directory(preparing / kUndoName));
  return StagedJournal{std::move(before), std::move(header_file), header_json.size(),
                       std::move(directory)};
}

Status move_staged_journal_into_place(const fs::path& log_dir, StagedJournal& staged,
                                      FlushBatch& batch) {
  const fs::path preparing = log_dir / kPreparingName;
  // The two files' contents and the directory's entries: all must be durable before the rename
  // below, none before another.
  batch.add_file(staged.before);
  batch.add_file(staged.header);
  batch.add_directory(staged.directory, preparing);
  ZQ_TRY(batch.flush());
  // The log directory is not flushed here, so the name of `active` is not yet durable when this
  // returns.
  return rename_no_replace(preparing, log_dir / kActiveName);
}

Status stage_active_journal(const fs::path& log_dir, std::span<const uint8_t> before_manifest,
                            const Header& header) {
  // Removes any `preparing` left by an interrupted attempt, since creating it again would fail.
  ZQ_TRY(remove_leftover(log_dir / kPreparingName));
  ZQ_ASSIGN_OR_RETURN(StagedJournal staged,
                      write_staged_journal(log_dir, before_manifest, header));
  FlushBatch batch;
  return move_staged_journal_into_place(log_dir, staged, batch);
}

Status discard_active_journal(const fs::path& log_dir) {
  const fs::path discarded = log_dir / kDiscardedName;
  ZQ_TRY(remove_leftover(discarded));
  // `active` is renamed away before deletion, so a crash during removal leaves `discarded`, not a
  // partly deleted `active`. The rename refuses to replace an existing target, which is why a
  // leftover `discarded` is removed first.
  ZQ_TRY(rename_journal_directory(log_dir / kActiveName, discarded));
  ZQ_TRY(remove_tree(discarded));
  return clean_journal_staging(log_dir);
}

}  // namespace zq
