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
  if (cursor > state.head_sequence) {
    return fail(DbError::transaction("change cursor is beyond the committed head"));
  }
  std::vector<ChangeCommit> records;
  if (max == 0) return records;
  if (max > kMaxChangeBatchCommits) {
    return fail(DbError::resource_limit("change batch exceeds 4096 commits"));
  }
  if (cursor < state.pruned_through) {
    return fail(DbError::transaction("change cursor " + std::to_string(cursor) +
                                     " was pruned through " + std::to_string(state.pruned_through) +
                                     "; obtain a new base image"));
  }
  const fs::path log_dir = log_directory(workspace);
  uint64_t total = 0;
  for (uint64_t sequence : state.retained) {
    if (sequence <= cursor) continue;
    if (records.size() == max) break;
    const fs::path change = log_dir / format_journal_entry_name(sequence) / kChangeName;
    ZQ_ASSIGN_OR_RETURN(PathInfo info, read_path_info(change));
    if (info.kind == PathKind::Missing) return fail(DbError::io_os(ENOENT));
    total = saturating_add(total, info.size);
    if (total > kMaxChangeBatchBytes) {
      return fail(DbError::resource_limit("change batch exceeds 256 MiB; request fewer commits"));
    }
    ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> payload, read_checksummed_file(change));
    ZQ_ASSIGN_OR_RETURN(ChangeCommit record, decode_change_commit(payload));
    if (record.schema_version != 1 || record.sequence != sequence ||
        sequence != cursor + records.size() + 1) {
      return fail(DbError::corruption("change stream sequence or schema mismatch"));
    }
    records.push_back(std::move(record));
  }
  return records;
}

Status write_log_checkpoint(const fs::path& log_dir, uint64_t through) {
  uint8_t value[8];
  store_u64(value, through);
  const Digest digest = blake3(std::span<const uint8_t>(value));
  std::vector<uint8_t> file(digest.begin(), digest.end());
  file.insert(file.end(), value, value + 8);
  return write_file_atomically(log_dir / kCheckpointName, file, Overwrite::Replace,
                               Durability::Flushed);
}

Status prune_commit_log(const fs::path& workspace, uint64_t through) {
  ZQ_ASSIGN_OR_RETURN(CommitLogState state, load_commit_log_state(workspace));
  if (through < state.pruned_through) return ok();
  if (through > state.head_sequence) {
    return fail(DbError::transaction("cannot prune a future commit"));
  }
  const fs::path log_dir = log_directory(workspace);
  ZQ_TRY(write_log_checkpoint(log_dir, through));
  for (uint64_t sequence : state.retained) {
    if (sequence > through) break;
    const fs::path dir = log_dir / format_journal_entry_name(sequence);
    ZQ_TRY(require_real_directory(dir));
    ZQ_TRY(remove_tree(dir));
  }
  return ok();
}

}  // namespace zq
