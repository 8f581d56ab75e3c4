// Test helper for the join tests: two generated tables, t (id, k, note) driving and u (k, label,
// extra) joined, whose keys are Ints and their Decimal twins, texts and NULLs drawn from a chosen
// number of distinct values (so right keys repeat and some keys find no match), with notes that
// need escaping, non-ASCII notes, notes kept in the blob store, and ended versions on both sides.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "db/budget.h"
#include "db/database.h"
#include "db/open/open.h"
#include "storage/page_cache.h"
#include "support/sql_session.h"

namespace zq::testing {

// A budget no generated statement reaches: it forces the general join without stopping it.
inline QueryBudget roomy_budget() {
  return QueryBudget(QueryLimits{100000000, uint64_t{1} << 40, 100000000, std::nullopt});
}

// A key among `distinct` values, now and then NULL, a Decimal twin or a text.
inline std::string key_literal(std::mt19937_64& rng, uint64_t distinct) {
  const uint64_t k = rng() % distinct;
  switch (rng() % 10) {
    case 0:
      return "NULL";
    case 1:
      return std::to_string(k) + ".0";
    case 2:
      return "'k" + std::to_string(k) + "'";
    default:
      return std::to_string(k);
  }
}

// Short texts with quotes, backslashes, control characters and non-ASCII letters, now and then
// one long enough for the blob store, a Decimal or NULL.
inline std::string note_literal(std::mt19937_64& rng, int i) {
  switch (rng() % 8) {
    case 0:
      return "'a note long enough for the blob store \"" + std::to_string(i) + "\"'";
    case 1:
      return "'q\"\\" + std::to_string(i) + "'";
    case 2:
      return "'t\t\n\x01" + std::to_string(i) + "'";
    case 3:
      return "'\xc3\xa9t\xc3\xa9 " + std::to_string(i) + "'";
    case 4:
      return std::to_string(i) + ".25";
    case 5:
      return "NULL";
    default:
      return "'n" + std::to_string(i) + "'";
  }
}

struct JoinShape {
  uint64_t left_keys;   // distinct keys on the left
  uint64_t right_keys;  // distinct keys on the right
  bool indexed;         // whether u.k has an index
};

// 200 rows in t and 120 in u, then some of each ended.
inline Database generated_join_tables(uint64_t seed, const JoinShape& shape) {
  std::mt19937_64 rng(seed);
  Database db = open_memory();
  must_run(db, "CREATE TABLE t (id, k, note)");
  must_run(db, "CREATE TABLE u (k, label, extra)");
  if (shape.indexed) must_run(db, "CREATE INDEX ON u (k)");
  for (int i = 0; i < 200; ++i) {
    must_run(db, "INSERT INTO t VALUES (" + std::to_string(i) + ", " +
                     key_literal(rng, shape.left_keys) + ", " + note_literal(rng, i) + ")");
  }
  for (int i = 0; i < 120; ++i) {
    must_run(db, "INSERT INTO u VALUES (" + key_literal(rng, shape.right_keys) + ", " +
                     note_literal(rng, i) + ", " + std::to_string(i * 3) + ")");
  }
  must_run(db, "DELETE FROM t WHERE id < 10");
  must_run(db, "UPDATE u SET label = 'changed' WHERE extra < 30");
  must_run(db, "DELETE FROM u WHERE extra > 330");
  return db;
}

// Two tables whose first pages each hold one text "Zmarker" (t.note of row 0, u.label of the
// first u row), for damaging: 300 rows on each side, keys i % 3 in t and i % 7 in u.
inline Database marked_join_tables(bool indexed) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE t (id, k, note)");
  must_run(db, "CREATE TABLE u (k, label)");
  if (indexed) must_run(db, "CREATE INDEX ON u (k)");
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    must_run(db, "INSERT INTO t VALUES (" + n + ", " + std::to_string(i % 3) + ", '" +
                     (i == 0 ? "Zmarker" : "note " + n) + "')");
    must_run(db, "INSERT INTO u VALUES (" + std::to_string(i % 7) + ", '" +
                     (i == 0 ? "Zmarker" : "label " + n) + "')");
  }
  return db;
}

// Overwrites, in the first page of `table`, the first byte of `marker` with an invalid UTF-8
// byte, or with `tag` the tag of the text field holding it with an unknown tag.
inline void damage_marked_field(Database& db, const std::string& table, const std::string& marker,
                                bool tag) {
  const TableStorage& storage = db.tables.find(table)->second;
  ASSERT_NE(storage.first_page, storage.tail_id);  // the first page is no longer the open tail
  ASSERT_TRUE(db.cache.with_page(*storage.first_page, [&](CachedPage& page) -> Status {
    const PageSpan bytes = page.mutable_bytes();
    const auto at = std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end());
    if (at == bytes.end()) return fail(DbError::query("marker not found"));
    if (tag) {
      *(at - 3) = 0x09;  // the tag before the u16 length
    } else {
      *at = 0xFF;
    }
    return ok();
  }));
}

}  // namespace zq::testing
