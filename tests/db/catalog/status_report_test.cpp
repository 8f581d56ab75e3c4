/*
 * Checks the inspect report that build_inspect_report assembles from a database and
 * serialize_inspect_report writes as JSON. report_json returns either the serialized report or the
 * error text, so one string comparison covers both success and refusal. The cases cover an empty
 * memory database, a byte-exact report for three tables with rows, ended versions, blobs and a
 * unique index, page-chain damage that makes the report fail, and a database opened from an
 * exported image.
 */
#include "db/catalog/status_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "db/access/table_scans.h"
#include "db/image/image.h"
#include "db/open/open.h"
#include "db/write/row_writes.h"
#include "storage/column_index.h"
#include "storage/row_page.h"
#include "support/database_fixture.h"
#include "support/error_text.h"
#include "support/scratch_dir.h"

namespace zq {
namespace {

using testing::create_table;
using testing::error_text;
using testing::TableSpec;
using testing::where;

std::string report_json(Database& db) {
  auto report = build_inspect_report(db);
  // Returns the error text so a failed report shows up as the compared string.
  if (!report) return error_text(report);
  return serialize_inspect_report(*report);
}

TEST(StatusReport, EmptyMemoryDatabase) {
  Database db = open_memory();
  EXPECT_EQ(
      report_json(db),
      R"({"format_version":1,"current_transaction":0,"storage_mode":"memory","writable":true,)"
      R"("page_size":4096,"allocated_pages":0,"allocated_page_bytes":0,"orphaned_pages":0,)"
      R"("buffer_pool":{"capacity_pages":4096,"resident_pages":0},)"
      R"("cas":{"blobs":0,"stored_bytes":0},"tables":[],"retrieval_indexes":[]})");
}

TEST(StatusReport, SmallDatabaseReportsRowsPagesSpaceAndIndexes) {
  Database db = open_memory();
  TableSpec spec;
  spec.columns = {"a", "b", "c", "d", "e", "f", "g", "label"};
  create_table(db, "one", spec);
  // 24 + 2 + 7 * 9 + (3 + 8) = 100 bytes stored.
  std::vector<Value> row(7, Value::integer(1));
  row.push_back(Value::text("12345678"));
  ASSERT_TRUE(append_row(db, "one", row));

  TableSpec indexed;
  indexed.columns = {"k", "body"};
  indexed.unique = {"k"};
  create_table(db, "three", indexed);
  // Three versions over two distinct keys. Deleting the k = 6 row below ends one version, leaving
  // 2 live rows out of 3 versions.
  for (int64_t k : {5, 6, 5}) {
    ASSERT_TRUE(append_row(db, "three", {Value::integer(k), Value::text(std::string(20, 'z'))}));
  }
  // The version is ended in two steps: first the addresses of matching rows are collected at the
  // current clock, then those versions are ended.
  auto ended = collect_matching_row_addresses(db, "three", where("k = 6"), db.clock, nullptr);
  ASSERT_TRUE(end_row_versions(db, "three", *ended));
  // A table with no rows has no pages, so it reports zero used and zero free bytes.
  create_table(db, "zero", {"x"});

  const std::string encoded_bytes = std::to_string(
      encode_index_entries(db.tables.find("three")->second.column_indexes.at("k")).size());
  EXPECT_EQ(
      report_json(db),
      R"({"format_version":3,"current_transaction":5,"storage_mode":"memory","writable":true,)"
      R"("page_size":4096,"allocated_pages":2,"allocated_page_bytes":8192,"orphaned_pages":0,)"
      R"("buffer_pool":{"capacity_pages":4096,"resident_pages":0},)"
      R"("cas":{"blobs":1,"stored_bytes":20},"tables":[)"
      R"({"name":"one","columns":["a","b","c","d","e","f","g","label"],"live_rows":1,)"
      R"("row_versions":1,"pages":1,"used_page_bytes":132,"free_page_bytes":3964,)"
      R"("compression":{"codec":"row-slotted","compressed_pages":0,"saved_bytes":0},)"
      R"("indexes":[]},)"
      R"({"name":"three","columns":["k","body"],"live_rows":2,"row_versions":3,"pages":1,)"
      R"("used_page_bytes":)" +
          std::to_string(28 + 3 * (4 + 24 + 2 + 9 + 9)) + R"(,"free_page_bytes":)" +
          std::to_string(4096 - 28 - 3 * (4 + 24 + 2 + 9 + 9)) +
          R"(,"compression":{"codec":"row-slotted","compressed_pages":0,"saved_bytes":0},)"
          R"("indexes":[{"column":"k","entries":3,"distinct_keys":2,"encoded_bytes":)" +
          encoded_bytes +
          R"(}]},)"
          R"({"name":"zero","columns":["x"],"live_rows":0,"row_versions":0,"pages":0,)"
          R"("used_page_bytes":0,"free_page_bytes":0,)"
          R"("compression":{"codec":"row-slotted","compressed_pages":0,"saved_bytes":0},)"
          R"("indexes":[]}],"retrieval_indexes":[]})");

  // A dropped table's pages stay allocated and count as orphaned.
  db.tables.erase("one");
  auto report = build_inspect_report(db);
  ASSERT_TRUE(report);
  // The dropped table's one page is still allocated but no table reaches it.
  EXPECT_EQ(report->orphaned_pages, 1u);
}

TEST(StatusReport, ChainDamageFailsTheReport) {
  Database db = open_memory();
  create_table(db, "t", {"a"});
  ASSERT_TRUE(append_row(db, "t", {Value::integer(1)}));
  Table& t = db.tables.find("t")->second;
  // Cursor 0 lies inside the one-page chain, and 7 lies outside it.
  t.compaction_cursor = 0;
  EXPECT_TRUE(build_inspect_report(db));
  t.compaction_cursor = 7;
  EXPECT_EQ(report_json(db), "data corruption: table compaction cursor is outside its page chain");
  t.compaction_cursor.reset();
  // Setting a next-page link on the tail page makes the tail point onward, which the report treats
  // as damage.
  set_next_page_link(*t.cached_tail, 0);
  EXPECT_EQ(report_json(db), "data corruption: table tail page links to another page");
}

class StatusReportImageTest : public testing_platform::ScratchDirTest {};

TEST_F(StatusReportImageTest, ImageDatabaseIsProductionAndNotWritable) {
  Database source = open_memory();
  create_table(source, "t", {"a"});
  ASSERT_TRUE(append_row(source, "t", {Value::integer(1)}));
  const auto image = *export_image(source);
  const auto path = dir_ / "x.zqdb";
  // The exported image is written to a scratch file so that open_image reads it from disk.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
  auto db = open_image(path);
  ASSERT_TRUE(db);
  auto report = build_inspect_report(*db);
  ASSERT_TRUE(report) << error_text(report);
  EXPECT_EQ(report->storage_mode, "production");
  EXPECT_FALSE(report->writable);
  EXPECT_EQ(report->tables.at(0).live_rows, 1u);
  EXPECT_EQ(report->resident_pages, 1u);  // the tail page came through the cache
}

}  // namespace
}  // namespace zq
