/*
 * Checks that load_table_catalog rebuilds table storage from a manifest. Each case builds a
 * published in-memory database, then derives a manifest from its live tables with
 * collect_table_metas under a chosen IndexMode and edits some fields. It then reloads against the
 * same page cache and blob store and compares the result with the live tables. The cases cover
 * indexes rebuilt by walking the page chain, writable versus read-only loads, persisted indexes
 * that skip the walk, and binary indexes decoded from a separate byte region.
 */
#include "db/catalog/catalog_load.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/open/open.h"
#include "db/publish/publish.h"
#include "db/write/row_writes.h"
#include "support/database_fixture.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::create_table;
using testing::error_text;
using testing::TableSpec;

// A published in-memory database with table t (id UNIQUE, tag) of four rows, two tags.
Database published_database() {
  Database db = open_memory();
  TableSpec spec;
  spec.columns = {"id", "tag"};
  spec.unique = {"id"};
  create_table(db, "t", spec);
  for (int64_t n = 0; n < 4; ++n) {
    // Rows 0 and 2 get "even" and rows 1 and 3 get "odd", so the tag column ends up with four rows
    // under two distinct keys.
    EXPECT_TRUE(append_row(db, "t", {Value::integer(n), Value::text(n % 2 ? "odd" : "even")}));
  }
  EXPECT_TRUE(publish_catalog(db));
  return db;
}

Manifest manifest_of(const Database& db, IndexMode mode) {
  ManifestOptions options;
  options.mode = mode;
  Manifest m;
  m.format_version = 3;
  // The page count is read from the live store so that the manifest describes exactly the pages
  // the loader will find.
  m.page_count = db.cache.store().count_pages();
  m.tables = collect_table_metas(db.tables, options);
  return m;
}

TEST(CatalogLoad, RebuildsIndexesFromTheChainWhereNothingIsPersisted) {
  Database db = published_database();
  Manifest m = manifest_of(db, IndexMode::LoggedPublish);  // indexed_columns only
  // The live database never indexed tag, so this index can only come from reading the stored rows.
  m.tables[0].indexed_columns.push_back("tag");
  auto tables = load_table_catalog(db.cache, db.blobs, m, true, {});
  ASSERT_TRUE(tables) << error_text(tables);
  const TableStorage& t = tables->find("t")->second;
  EXPECT_EQ(t.column_indexes.at("id"), db.tables.find("t")->second.column_indexes.at("id"));
  // One pair for each of the four rows, grouped under the two tag keys.
  EXPECT_EQ(t.column_indexes.at("tag").pair_count(), 4u);
  EXPECT_EQ(t.column_indexes.at("tag").entries().size(), 2u);
  // The cached tail is the stored tail page, which is the live one with its checksum stamped.
  ASSERT_TRUE(t.cached_tail);
  Page stamped = *db.tables.find("t")->second.cached_tail;
  // The stored tail page carries a checksum that the in-memory tail does not, so a stamped copy is
  // what the loaded tail must equal.
  stamp_page_checksum(stamped);
  EXPECT_EQ(*t.cached_tail, stamped);
}

TEST(CatalogLoad, UniqueColumnsAreIndexedOnlyOnWritableStorage) {
  Database db = published_database();
  Manifest m = manifest_of(db, IndexMode::LoggedPublish);
  m.tables[0].indexed_columns.clear();
  auto writable = load_table_catalog(db.cache, db.blobs, m, true, {});
  ASSERT_TRUE(writable);
  EXPECT_TRUE(writable->find("t")->second.column_indexes.contains("id"));
  // Loading with writable set to false builds neither the unique-column index nor a cached tail
  // page.
  auto read_only = load_table_catalog(db.cache, db.blobs, m, false, {});
  ASSERT_TRUE(read_only);
  EXPECT_TRUE(read_only->find("t")->second.column_indexes.empty());
  EXPECT_FALSE(read_only->find("t")->second.cached_tail);
}

TEST(CatalogLoad, PersistedIndexesSpareTheChainWalk) {
  Database db = published_database();
  // A version count the chain does not hold is found only when the chain is walked.
  Manifest plain = manifest_of(db, IndexMode::PlainPublish);
  // Four rows were appended, so 5 disagrees with the chain. Under PlainPublish the load still
  // succeeds, while under LoggedPublish the mismatch is reported.
  plain.tables[0].row_versions = 5;
  EXPECT_TRUE(load_table_catalog(db.cache, db.blobs, plain, true, {}));
  Manifest logged = manifest_of(db, IndexMode::LoggedPublish);
  logged.tables[0].row_versions = 5;
  EXPECT_EQ(error_text(load_table_catalog(db.cache, db.blobs, logged, true, {})),
            "data corruption: manifest declares 5 record version(s), page chain contains 4");
}

TEST(CatalogLoad, BinaryIndexesComeFromTheRegionAndAreBoundsChecked) {
  Database db = published_database();
  const ColumnIndex& id_index = db.tables.find("t")->second.column_indexes.at("id");
  const std::vector<uint8_t> encoded = encode_index_entries(id_index);
  // Three 0xEE filler bytes come before the encoding, so the load only succeeds if the descriptor
  // offset of 3 is applied.
  std::vector<uint8_t> region(3 + encoded.size(), 0xEE);
  std::copy(encoded.begin(), encoded.end(), region.begin() + 3);

  Manifest m = manifest_of(db, IndexMode::ImageExport);
  m.tables[0].binary_indexes = {BinIndexDesc{"id", 3, encoded.size()}};
  auto tables = load_table_catalog(db.cache, db.blobs, m, false, region);
  ASSERT_TRUE(tables) << error_text(tables);
  EXPECT_EQ(tables->find("t")->second.column_indexes.at("id"), id_index);

  // Offset 4 with the same length ends one byte past the region, which is 3 + size bytes long.
  m.tables[0].binary_indexes = {BinIndexDesc{"id", 4, encoded.size()}};
  EXPECT_EQ(error_text(load_table_catalog(db.cache, db.blobs, m, false, region)),
            "data corruption: index region descriptor out of bounds");
  // In 64-bit arithmetic, 1 + UINT64_MAX wraps to 0, so this descriptor is only refused if the
  // bounds check does not rest on a plain sum.
  m.tables[0].binary_indexes = {BinIndexDesc{"id", 1, UINT64_MAX}};
  EXPECT_EQ(error_text(load_table_catalog(db.cache, db.blobs, m, false, region)),
            "data corruption: index region descriptor out of bounds");
}

}  // namespace
}  // namespace zq
