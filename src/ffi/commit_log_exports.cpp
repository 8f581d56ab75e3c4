// The exports of a workspace's commit log: switching it on with its limits (0 takes each
// default), its status, the change stream after a cursor, and pruning. Each clears LastError
// and runs under the fault guard; the JSON texts are the caller's to free.
#include <cstdint>
#include <vector>

#include "db/txn/commit_log.h"
#include "ffi/handles.h"
#include "ffi_frame/arg_checks.h"
#include "ffi_frame/export_guard.h"
#include "ffi_frame/export_result.h"
#include "journal/change_commit_json.h"
#include "journal/commit_log_status.h"
#include "zanquill.h"

extern "C" int zq_enable_commit_log(ZqDatabase* db, uint64_t max_transaction_bytes,
                                    uint64_t max_retained_bytes, uint64_t max_retained_commits) {
  return zq::guarded_export(0, [&] {
    if (!zq::check_db_handle(db, "zq_enable_commit_log")) return 0;
    const zq::CommitLogLimits limits = zq::commit_log_limits_or_defaults(
        max_transaction_bytes, max_retained_bytes, max_retained_commits);
    return zq::status_result(zq::enable_commit_log(db->db, limits));
  });
}

extern "C" char* zq_commit_log_status(ZqDatabase* db) {
  return zq::guarded_export<char*>(nullptr, [&]() -> char* {
    if (!zq::check_handle(db, "zq_commit_log_status: null handle")) return nullptr;
    zq::Result<zq::CommitLogStatus> status = zq::get_commit_log_status(db->db);
    if (!status) return zq::export_failure<char*>(status.error(), nullptr);
    return zq::return_result_string(zq::serialize_commit_log_status(*status));
  });
}

extern "C" char* zq_changes_since(ZqDatabase* db, uint64_t cursor, uint64_t max_commits) {
  return zq::guarded_export<char*>(nullptr, [&]() -> char* {
    if (!zq::check_handle(db, "zq_changes_since: null handle")) return nullptr;
    zq::Result<std::vector<zq::ChangeCommit>> records =
        zq::changes_since(db->db, cursor, max_commits);
    if (!records) return zq::export_failure<char*>(records.error(), nullptr);
    return zq::return_result_string(zq::serialize_change_stream(*records));
  });
}

extern "C" int zq_prune_changes(ZqDatabase* db, uint64_t through) {
  return zq::guarded_export(0, [&] {
    if (!zq::check_db_handle(db, "zq_prune_changes")) return 0;
    return zq::status_result(zq::prune_changes(db->db, through));
  });
}
