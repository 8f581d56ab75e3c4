// The caller-facing settings and report of the commit log: the check of CommitLogLimits, the
// verified view of the log (CommitLogState) and the status report (CommitLogStatus), with their
// JSON forms.
//
// Limits JSON, compact, in this order:
//   {"max_transaction_bytes":N,"max_retained_bytes":N,"max_retained_commits":N}
// Status JSON, compact, in this order:
//   {"head_sequence":N,"pruned_through":N,"retained_commits":N,"retained_bytes":N,
//    "limits":{...}}
//
// Plain values only: nothing here reads the workspace or the database.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "journal/commit_log_limits.h"

namespace zq {

inline constexpr uint64_t kMaxTransactionBytesLimit = 268435456;  // 256 MiB
inline constexpr uint64_t kMaxRetainedCommitsLimit = 65536;

// ResourceLimit "invalid commit-log limits" unless 1 <= max_transaction_bytes <= 256 MiB,
// max_retained_bytes >= max_transaction_bytes and 1 <= max_retained_commits <= 65536.
Status check_commit_log_limits(const CommitLogLimits& limits);

// The verified view of a workspace's log.
struct CommitLogState {
  // The newest commit the catalog acknowledges: the manifest's anchor when it has one, else the
  // newest retained commit or the checkpoint.
  uint64_t head_sequence = 0;
  // The checkpoint's value; 0 without a checkpoint.
  uint64_t pruned_through = 0;
  // Every 20-digit directory of `.zq-log`, ascending, including any at or below pruned_through
  // that an interrupted pruning left behind.
  std::vector<uint64_t> retained;
  bool operator==(const CommitLogState&) const = default;
};

struct CommitLogStatus {
  uint64_t head_sequence = 0;
  uint64_t pruned_through = 0;
  uint64_t retained_commits = 0;
  // Total size of every file in `.zq-log`; 0 without it.
  uint64_t retained_bytes = 0;
  CommitLogLimits limits;
  bool operator==(const CommitLogStatus&) const = default;
};

std::string serialize_commit_log_limits(const CommitLogLimits& limits);
std::string serialize_commit_log_status(const CommitLogStatus& status);

}  // namespace zq
