/*
 * Checks caller-supplied commit-log limits and writes the limits and the status report as compact
 * JSON, each through its own JsonWriter. write_limits serves both outputs, so the limits object
 * has the same keys in the same order whether it stands alone or is nested under "limits".
 */
#include "journal/commit_log_status.h"

#include "json/json_writer.h"

namespace zq {

namespace {

void write_limits(JsonWriter& out, const CommitLogLimits& limits) {
  out.begin_object();
  out.key("max_transaction_bytes");
  out.write_u64(limits.max_transaction_bytes);
  out.key("max_retained_bytes");
  out.write_u64(limits.max_retained_bytes);
  out.key("max_retained_commits");
  out.write_u64(limits.max_retained_commits);
  out.end_object();
}

}  // namespace

// Example: max_transaction_bytes 1024 with max_retained_bytes 512 fails, because the retained
// budget must hold at least one whole transaction. Zero transaction bytes fail, and so does
// max_retained_commits 0 or 65537.
Status check_commit_log_limits(const CommitLogLimits& limits) {
  const bool valid = limits.max_transaction_bytes >= 1 &&
                     limits.max_transaction_bytes <= kMaxTransactionBytesLimit &&
                     limits.max_retained_bytes >= limits.max_transaction_bytes &&
                     limits.max_retained_commits >= 1 &&
                     limits.max_retained_commits <= kMaxRetainedCommitsLimit;
  if (!valid) return fail(DbError::resource_limit("invalid commit-log limits"));
  return ok();
}

std::string serialize_commit_log_limits(const CommitLogLimits& limits) {
  JsonWriter out;
  write_limits(out, limits);
  return out.take();
}

// The key order of the JSON is the order of the calls below; the nested limits object comes last,
// after the four counters.
std::string serialize_commit_log_status(const CommitLogStatus& status) {
  JsonWriter out;
  out.begin_object();
  out.key("head_sequence");
  out.write_u64(status.head_sequence);
  out.key("pruned_through");
  out.write_u64(status.pruned_through);
  out.key("retained_commits");
  out.write_u64(status.retained_commits);
  out.key("retained_bytes");
  out.write_u64(status.retained_bytes);
  out.key("limits");
  write_limits(out, status.limits);
  out.end_object();
  return out.take();
}

}  // namespace zq
