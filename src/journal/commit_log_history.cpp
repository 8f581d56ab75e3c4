/*
 * Implements the change stream and pruning on top of load_commit_log_state. Both first load and
 * verify the log, then walk the ascending retained sequences. read_changes_since reads each record
 * file after the cursor, caps the batch by count and by total file size, and requires the records
 * to run unbroken from cursor + 1. Pruning makes the checkpoint durable before removing any
 * directory, so every failure after its rename is reported as outcome unknown.
 */
#include "journal/commit_log_history.h"

#include <cerrno>
#include <string>

#include "base/endian.h"
#include "base/hash.h"
#include "base/saturating.h"
#include "journal/journal_files.h"
#include "platform/durable.h"
#include "platform/fs.h"

namespace zq {

namespace fs = std::filesystem;

Result<std::vector<ChangeCommit>> read_changes_since(const fs::path& workspace, uint64_t cursor,
                                                     uint64_t max) {
  ZQ_ASSIGN_OR_RETURN(CommitLogState state, load_commit_log_state(workspace));
  // The cursor is checked before the max-0 shortcut, so a cursor beyond the head fails even when
  // no records are asked for.
  if (cursor > state.head_sequence) {
    return fail(DbError::transaction("change cursor is beyond the committed head"));
  }
  std::vector<ChangeCommit> records;
  if (max == 0) return records;
  if (max > kMaxChangeBatchCommits) {
    return fail(DbError::resource_limit("change batch exceeds 4096 commits"));
  }
  // A cursor equal to pruned_through is accepted, since the stream then starts at pruned_through +
  // 1.
  if (cursor < state.pruned_through) {
    return fail(DbError::transaction("change cursor " + std::to_string(cursor) +
                                     " was pruned through " + std::to_string(state.pruned_through) +
                                     "; obtain a new base image"));
  }
  const fs::path log_dir = log_directory(workspace);
  uint64_t total = 0;
  // Directories at or below the checkpoint, left by an interrupted prune, are skipped by the
  // cursor test because the cursor is at least pruned_through here.
  for (uint64_t sequence : state.retained) {
    if (sequence <= cursor) continue;
    if (records.size() == max) break;
    const fs::path change = log_dir / format_journal_entry_name(sequence) / kChangeName;
    ZQ_ASSIGN_OR_RETURN(PathInfo info, read_path_info(change));
    if (info.kind == PathKind::Missing) return fail(DbError::io_os(ENOENT));
    // Sizes are summed before any read, so the first record that would pass 256 MiB fails the
    // whole call: with files of 200 MiB and 100 MiB, the second brings the total to 300 MiB and
    // nothing is returned.
    total = saturating_add(total, info.size);
    if (total > kMaxChangeBatchBytes) {
      return fail(DbError::resource_limit("change batch exceeds 256 MiB; request fewer commits"));
    }
    ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> payload, read_checksummed_file(change));
    ZQ_ASSIGN_OR_RETURN(ChangeCommit record, decode_change_commit(payload));
    // records.size() counts the records already accepted, so with cursor 5 the records must be 6,
    // 7, 8 in turn.
    if (record.schema_version != 1 || record.sequence != sequence ||
        sequence != cursor + records.size() + 1) {
      return fail(DbError::corruption("change stream sequence or schema mismatch"));
    }
    records.push_back(std::move(record));
  }
  return records;
}

Status write_log_checkpoint(const fs::path& log_dir, uint64_t through, bool* in_place) {
  // The file holds the BLAKE3 digest of the 8 value bytes, followed by the bytes themselves.
  uint8_t value[8];
  store_u64(value, through);
  const Digest digest = blake3(std::span<const uint8_t>(value));
  std::vector<uint8_t> file(digest.begin(), digest.end());
  file.insert(file.end(), value, value + 8);
  return write_file_atomically(log_dir / kCheckpointName, file, Overwrite::Replace,
                               Durability::Flushed, NewFileMode::Shared, {}, in_place);
}

Status prune_commit_log(const fs::path& workspace, uint64_t through) {
  ZQ_ASSIGN_OR_RETURN(CommitLogState state, load_commit_log_state(workspace));
  // A value below the checkpoint succeeds doing nothing; an equal one rewrites the checkpoint and
  // removes any leftover directories at or below it.
  if (through < state.pruned_through) return ok();
  if (through > state.head_sequence) {
    return fail(DbError::transaction("cannot prune a future commit"));
  }
  const fs::path log_dir = log_directory(workspace);
  // The checkpoint's rename is the prune's commit point: from there on the change stream starts
  // after `through`, so no later failure can be a plain one.
  bool in_place = false;
  if (Status written = write_log_checkpoint(log_dir, through, &in_place); !written) {
    // Without in_place the rename never happened, so the old checkpoint stands and the plain error
    // is returned.
    if (!in_place) return written;
    return fail(DbError::transaction_outcome_unknown(
        "log checkpoint was moved into place but its directory flush failed (" +
        format_error(written.error()) + ")"));
  }
  for (uint64_t sequence : state.retained) {
    // retained is ascending, so the loop stops at the first sequence above `through`; leftovers
    // below the old checkpoint are removed as well.
    if (sequence > through) break;
    const fs::path dir = log_dir / format_journal_entry_name(sequence);
    // A failure stops the loop and leaves the remaining directories for a later prune.
    Status removed = require_real_directory(dir);
    if (removed) removed = remove_tree(dir);
    if (!removed) {
      return fail(DbError::transaction_outcome_unknown(
          "commit log was pruned through " + std::to_string(through) +
          " but removing its records failed (" + format_error(removed.error()) + ")"));
    }
  }
  return ok();
}

}  // namespace zq
