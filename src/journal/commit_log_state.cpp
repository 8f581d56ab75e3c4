/*
 * Builds and checks the commit log state from disk. list_retained_commits gathers the numbered
 * entry directories, read_log_checkpoint the pruned-through value, and read_reference_manifest the
 * manifest the history must agree with. verify_commit_log_history is the one check that both the
 * full load here and the cache use. It bounds the highest retained or pruned sequence by the
 * manifest's sequence anchor, or without an anchor matches the newest record's embedded manifest.
 * It also requires the unpruned sequences to run with no gap up to that point.
 * load_commit_log_head and read_commit_log_status are wrappers over the full load.
 */
#include "journal/commit_log_state.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/endian.h"
#include "journal/change_commit.h"
#include "journal/journal_files.h"
#include "journal/manifest_meta.h"
#include "platform/fs.h"

namespace zq {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kManifestReadCap = 268435456;

bool is_entry_name(const std::string& name) {
  // Only names of exactly the entry-name length, made wholly of digits, count as commits; every
  // other entry of the log directory is ignored.
  return name.size() == kJournalEntryNameLength &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

DbError format_marker_mismatch() {
  return DbError::corruption("format-8 logging marker/sequence anchor mismatch");
}

// A format-8 manifest says whether the workspace is logged, and that must agree with its
// anchor and its history.
Status check_logging_marker(const ManifestMeta& meta, uint64_t head) {
  // The marker must be present, must be true exactly when an anchor is present, and an unlogged
  // workspace must have head 0; logged false with an anchor set fails.
  if (!meta.logged_workspace) return fail(format_marker_mismatch());
  if (*meta.logged_workspace != meta.commit_sequence.has_value()) {
    return fail(format_marker_mismatch());
  }
  if (!*meta.logged_workspace && head != 0) return fail(format_marker_mismatch());
  return ok();
}

// Without an anchor, the newest record must carry the reference manifest itself.
Status check_legacy_newest_record(const fs::path& log_dir, uint64_t newest,
                                  const std::vector<uint8_t>& reference) {
  const fs::path change = log_dir / format_journal_entry_name(newest) / kChangeName;
  ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> payload, read_checksummed_file(change));
  ZQ_ASSIGN_OR_RETURN(ChangeCommit record, decode_change_commit(payload));
  // Both the record's own sequence and its embedded manifest bytes must match; one differing byte
  // fails the check.
  if (record.sequence != newest || record.manifest != reference) {
    return fail(DbError::corruption(
        "legacy commit history does not match the database; restore a verified backup"));
  }
  return ok();
}

}  // namespace

Result<std::vector<uint64_t>> list_retained_commits(const fs::path& log_dir) {
  std::vector<uint64_t> retained;
  // A missing log directory is an empty history, not an error.
  if (!path_exists(log_dir)) return retained;
  ZQ_TRY(require_real_directory(log_dir));
  ZQ_ASSIGN_OR_RETURN(std::vector<std::string> names, list_directory(log_dir));
  for (const std::string& name : names) {
    if (!is_entry_name(name)) continue;
    ZQ_TRY(require_real_directory(log_dir / name));
    ZQ_ASSIGN_OR_RETURN(uint64_t sequence, parse_journal_entry_name(name));
    retained.push_back(sequence);
    // The count is checked as entries are added, so listing stops once it passes
    // kMaxRetainedCommitDirectories.
    if (retained.size() > kMaxRetainedCommitDirectories) {
      return fail(DbError::resource_limit("too many retained commits"));
    }
  }
  // Listing order is not relied on; the history check, pruning's early break and the cache's use
  // of back() need ascending order.
  std::sort(retained.begin(), retained.end());
  return retained;
}

Result<uint64_t> read_log_checkpoint(const fs::path& log_dir) {
  const fs::path checkpoint = log_dir / kCheckpointName;
  // No checkpoint file means nothing was pruned, so the value is 0.
  if (!path_exists(checkpoint)) return uint64_t{0};
  ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> payload, read_checksummed_file(checkpoint));
  if (payload.size() != 8) return fail(DbError::corruption("invalid log checkpoint"));
  return load_u64(payload.data());
}

Result<std::vector<uint8_t>> read_reference_manifest(const fs::path& workspace) {
  const fs::path before = log_directory(workspace) / kActiveName / kBeforeName;
  // A `before` file inside `active` takes precedence over the workspace manifest. With neither
  // present, the reference is empty.
  if (path_exists(before)) return read_checksummed_file(before);
  const fs::path manifest = workspace / kManifestFileName;
  if (path_exists(manifest)) return read_file_capped(manifest, kManifestReadCap);
  return std::vector<uint8_t>{};
}

Result<CommitLogState> verify_commit_log_history(const fs::path& workspace, CommitLogState state,
                                                 const std::vector<uint8_t>& reference,
                                                 RecordCheck records) {
  const fs::path log_dir = log_directory(workspace);
  std::optional<ManifestMeta> meta;
  // An empty reference leaves meta unset, so no format check applies and only the anchorless rules
  // below decide.
  if (!reference.empty()) {
    ZQ_ASSIGN_OR_RETURN(meta, parse_manifest_meta(reference));
    if (meta->format_version > kMaxFormatVersion) {
      return fail(DbError::corruption("unsupported workspace format version " +
                                      std::to_string(meta->format_version) + " (maximum " +
                                      std::to_string(kMaxFormatVersion) + ")"));
    }
  }
  const uint64_t pruned = state.pruned_through;
  // Directories below the checkpoint can remain, so head is the larger of the checkpoint and the
  // newest directory: pruned 10 with retained {9, 11, 12} gives head 12.
  const uint64_t head = state.retained.empty() ? pruned : std::max(pruned, state.retained.back());
  if (meta && meta->format_version == 8) ZQ_TRY(check_logging_marker(*meta, head));

  // Without an anchor, acknowledged stays at head, and only the newest record's manifest check,
  // when there is an unpruned record, ties the history to the database.
  uint64_t acknowledged = head;
  if (meta && meta->commit_sequence) {
    acknowledged = *meta->commit_sequence;
  } else if (!state.retained.empty() && state.retained.back() > pruned) {
    ZQ_TRY(check_legacy_newest_record(log_dir, state.retained.back(), reference));
  } else {
    // value_or(true) treats a format-8 manifest without a marker as logged, though
    // check_logging_marker has already failed that case.
    const bool expects_anchor =
        meta && (meta->format_version == 6 || meta->format_version == 7 ||
                 (meta->format_version == 8 && meta->logged_workspace.value_or(true)));
    // With nothing to check against, only a never-pruned log whose manifest expects no anchor is
    // accepted.
    if (pruned != 0 || expects_anchor) {
      return fail(DbError::corruption(
          "legacy commit history has no verifiable sequence anchor; restore a verified backup"));
    }
  }

  // Together with the tail check below, the unpruned run must end exactly at the anchor. With
  // anchor 12 and pruned 10, {11, 12} passes, {11} fails the tail check, and {11, 12, 13} fails
  // here.
  if (pruned > acknowledged || head > acknowledged) {
    return fail(DbError::corruption("commit history exceeds the manifest sequence anchor"));
  }
  uint64_t reached = pruned;
  for (uint64_t sequence : state.retained) {
    if (sequence <= pruned) continue;
    if (sequence != reached + 1) {
      return fail(DbError::corruption("commit history is missing an unpruned sequence"));
    }
    // RecordCheck::AlreadyChecked, which the cache passes, skips this per-commit check of the
    // record file.
    if (records == RecordCheck::Read) {
      ZQ_TRY(require_regular_file(log_dir / format_journal_entry_name(sequence) / kChangeName));
    }
    reached = sequence;
  }
  if (reached != acknowledged) {
    return fail(DbError::corruption(
        "commit history is missing its acknowledged tail; restore a verified backup"));
  }
  // Since reached equals acknowledged, head_sequence is the newest unpruned sequence, or the
  // checkpoint when none is retained above it.
  state.head_sequence = acknowledged;
  return state;
}

Result<CommitLogState> load_commit_log_state(const fs::path& workspace,
                                             const std::vector<uint8_t>* known_manifest) {
  const fs::path log_dir = log_directory(workspace);
  CommitLogState state;
  ZQ_ASSIGN_OR_RETURN(state.retained, list_retained_commits(log_dir));
  ZQ_ASSIGN_OR_RETURN(state.pruned_through, read_log_checkpoint(log_dir));
  // A caller's manifest replaces the read of the reference; the full load always checks every
  // record file.
  if (known_manifest != nullptr) {
    return verify_commit_log_history(workspace, std::move(state), *known_manifest,
                                     RecordCheck::Read);
  }
  ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> reference, read_reference_manifest(workspace));
  return verify_commit_log_history(workspace, std::move(state), reference, RecordCheck::Read);
}

Result<uint64_t> load_commit_log_head(const fs::path& workspace) {
  ZQ_ASSIGN_OR_RETURN(CommitLogState state, load_commit_log_state(workspace));
  return state.head_sequence;
}

Result<CommitLogStatus> read_commit_log_status(const fs::path& workspace,
                                               const CommitLogLimits& limits) {
  ZQ_ASSIGN_OR_RETURN(CommitLogState state, load_commit_log_state(workspace));
  CommitLogStatus status;
  status.head_sequence = state.head_sequence;
  status.pruned_through = state.pruned_through;
  status.retained_commits = state.retained.size();
  status.limits = limits;
  const fs::path log_dir = log_directory(workspace);
  // The tree is walked only when the log directory exists; otherwise retained_bytes keeps its
  // initial value.
  if (path_exists(log_dir)) {
    uint64_t visited = 0;
    ZQ_ASSIGN_OR_RETURN(status.retained_bytes, scan_commit_log_tree(log_dir, 0, visited));
  }
  return status;
}

}  // namespace zq
