// An internal fault inside a guarded export is contained at the boundary: the export returns its
// failure value with "panic in a ZanQuill FFI call", nothing unwinds into the caller, and the
// handle works again once the fault's cause is gone.
//
// The fault is the one a handle used by two threads at once meets: this test holds the handle's
// storage guard, as a second call in progress would, while the export runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "base/exclusive.h"
#include "ffi/ffi_fixture.h"
#include "ffi/handles.h"

namespace zq_ffi_test {
namespace {

// Marks the handle's storage as in use for its lifetime.
class StorageHeldElsewhere {
 public:
  explicit StorageHeldElsewhere(ZqDatabase* db) : use_(db->db.storage_guard, "database storage") {}

 private:
  zq::ExclusiveUse use_;
};

TEST(FaultContainment, ExportThatMeetsAHandleInUseReportsPanicAndLeavesLengthAlone) {
  Db db(zq_open_memory());
  size_t len = 12345;
  {
    StorageHeldElsewhere held(db);
    EXPECT_EQ(zq_export(db, &len), nullptr);
    EXPECT_EQ(last_error(), "panic in a ZanQuill FFI call");
    EXPECT_EQ(len, 12345u);
  }
  const std::vector<uint8_t> image = export_bytes(db);
  EXPECT_FALSE(image.empty());
  EXPECT_EQ(last_error(), "<none>");
}

TEST(FaultContainment, StatementsAndTransactionsMeetingAHandleInUseReportPanic) {
  Db db(zq_open_memory());
  ASSERT_EQ(take(zq_query(db, "CREATE TABLE t (a)")), R"({"done":true})");
  {
    StorageHeldElsewhere held(db);
    EXPECT_EQ(take(zq_query(db, "INSERT INTO t VALUES (1)")), "<null>");
    EXPECT_EQ(last_error(), "panic in a ZanQuill FFI call");
    EXPECT_EQ(take(zq_query_params(db, "SELECT * FROM t WHERE a = ?", "[1]")), "<null>");
    EXPECT_EQ(last_error(), "panic in a ZanQuill FFI call");
    EXPECT_EQ(zq_begin_transaction(db), 0);
    EXPECT_EQ(last_error(), "panic in a ZanQuill FFI call");
    EXPECT_EQ(zq_in_transaction(db), 0);
  }
  EXPECT_EQ(take(zq_query(db, "INSERT INTO t VALUES (2)")), R"({"mutated":1})");
  EXPECT_EQ(take(zq_query(db, "SELECT * FROM t")), R"({"columns":["a"],"rows":[[2]]})");
}

}  // namespace
}  // namespace zq_ffi_test
