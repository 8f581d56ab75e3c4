// The exports about a handle's transaction and clock. Each clears LastError and runs under the
// fault guard; a NULL handle fails with "{export}: db handle is NULL".
#include <cstdint>

#include "ffi/handles.h"
#include "ffi_frame/arg_checks.h"
#include "ffi_frame/export_guard.h"
#include "zanquill.h"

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
