// The exports of a handle's explicit transaction (BEGIN, COMMIT, ROLLBACK, whether one is open)
// and of its logical clock. Each clears LastError and runs under the fault guard; a NULL handle
// fails with "{export}: db handle is NULL".
#include <cstdint>

#include "db/txn/transaction.h"
#include "ffi/handles.h"
#include "ffi_frame/arg_checks.h"
#include "ffi_frame/export_guard.h"
#include "ffi_frame/export_result.h"
#include "zanquill.h"

extern "C" int zq_begin_transaction(ZqDatabase* db) {
  return zq::guarded_export(0, [&] {
    if (!zq::check_db_handle(db, "zq_begin_transaction")) return 0;
    return zq::status_result(zq::begin_transaction(db->db));
  });
}

extern "C" int zq_commit_transaction(ZqDatabase* db) {
  return zq::guarded_export(0, [&] {
    if (!zq::check_db_handle(db, "zq_commit_transaction")) return 0;
    return zq::status_result(zq::commit_transaction(db->db));
  });
}

extern "C" int zq_rollback_transaction(ZqDatabase* db) {
  return zq::guarded_export(0, [&] {
    if (!zq::check_db_handle(db, "zq_rollback_transaction")) return 0;
    return zq::status_result(zq::rollback_transaction(db->db));
  });
}

extern "C" int zq_in_transaction(ZqDatabase* db) {
  return zq::guarded_export(0, [&] {
    if (!zq::check_db_handle(db, "zq_in_transaction")) return 0;
    return db->db.transaction.is_open() ? 1 : 0;
  });
}

extern "C" uint64_t zq_current_tx(ZqDatabase* db) {
  return zq::guarded_export<uint64_t>(0, [&]() -> uint64_t {
    if (!zq::check_db_handle(db, "zq_current_tx")) return 0;
    return db->db.clock;
  });
}
