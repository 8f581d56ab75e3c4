// Loading the commit log of a workspace: the retained commits (every 20-digit directory of
// `.zq-log`), the checkpoint (the pruned-through sequence) and the verification of that history
// against the sequence anchor of the workspace's manifest, which every other operation on the
// log starts with (BEGIN's journal preparation, recovery at every open, the publish of the
// anchor, the change stream, pruning and the status report).
//
// An acknowledged history is always the unbroken run pruned_through + 1 ... head, each commit
// with its record; commits above the anchor are refused, and so is an anchor the log does not
// reach. Loading changes nothing on disk, so a failed load can be repeated once the damage is
// repaired. Never follows a link: `.zq-log` and every 20-digit entry in it must be real
// directories, records regular files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/error.h"
#include "journal/commit_log_limits.h"
#include "journal/commit_log_status.h"

namespace zq {

// Retained commit directories one load accepts.
inline constexpr uint64_t kMaxRetainedCommitDirectories = 65536;

// The 20-digit directories of the log directory, ascending; empty when the log directory does not
// exist. Corruption "expected real journal directory: {path}" for a log directory or a 20-digit
// entry that is not a real directory; ResourceLimit "too many retained commits" for the 65537th.
Result<std::vector<uint64_t>> list_retained_commits(const std::filesystem::path& log_dir);

// The pruned-through sequence: 0 without a checkpoint, else the checkpoint's checksummed payload,
// which must be 8 bytes (Corruption "invalid log checkpoint").
Result<uint64_t> read_log_checkpoint(const std::filesystem::path& log_dir);

// The verified log of the workspace (see the file comment). The reference manifest is the one
// saved by an open journal (`active/before`) when there is one, else `zq_manifest.json`.
// A caller that holds the workspace lock, knows that no `active` journal exists and has read
// `zq_manifest.json` under that lock passes its bytes as `known_manifest`; they are then the
// reference, and nothing is read for it.
Result<CommitLogState> load_commit_log_state(const std::filesystem::path& workspace,
                                             const std::vector<uint8_t>* known_manifest = nullptr);
// The manifest the history is checked against: the checksummed payload of `active/before` when
// an open journal saved one, else `zq_manifest.json` (read with the 256 MiB cap), else empty.
Result<std::vector<uint8_t>> read_reference_manifest(const std::filesystem::path& workspace);

// Whether the verification stats the record of every unpruned commit, or relies on a caller
// that already found each one a regular file when it read the same listing.
enum class RecordCheck : uint8_t { Read, AlreadyChecked };

// The steps of load_commit_log_state after the listing: `state` carries the retained list and
// the checkpoint, `reference` the reference manifest; returns the state with its head.
Result<CommitLogState> verify_commit_log_history(const std::filesystem::path& workspace,
                                                 CommitLogState state,
                                                 const std::vector<uint8_t>& reference,
                                                 RecordCheck records);

// Its head_sequence only.
Result<uint64_t> load_commit_log_head(const std::filesystem::path& workspace);

// The status report with `limits`: the verified state, the number of retained directories and
// the total size of `.zq-log` (0 when it does not exist).
Result<CommitLogStatus> read_commit_log_status(const std::filesystem::path& workspace,
                                               const CommitLogLimits& limits);

}  // namespace zq
