// A join whose plain column list is taken while the join builds its rows (the left rows' storage
// reused for the output) against the same join built whole and projected afterwards, which an
// always-true WHERE on a never-NULL column forces, on generated tables: repeated, missing,
// NULL and numerically equal right keys, long texts, inner and LEFT joins, probed and scanned.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "db/open/open.h"
#include "support/sql_session.h"

namespace zq {
namespace {

using testing::must_run;
using testing::must_select;

std::string key_literal(std::mt19937_64& rng) {
  switch (rng() % 8) {
    case 0:
      return "NULL";
    case 1:
      return std::to_string(rng() % 40) + ".0";
    default:
      return std::to_string(rng() % 40);
  }
}

Database generated_database(uint64_t seed, bool indexed) {
  std::mt19937_64 rng(seed);
  Database db = open_memory();
  must_run(db, "CREATE TABLE t (id, k, note)");
  must_run(db, "CREATE TABLE u (k, label)");
  if (indexed) must_run(db, "CREATE INDEX ON u (k)");
  for (int i = 0; i < 300; ++i) {
    const std::string note = i % 5 == 0
                                 ? "a note long enough to live in a blob " + std::to_string(i)
                                 : "n" + std::to_string(i);
    must_run(db, "INSERT INTO t VALUES (" + std::to_string(i) + ", " + key_literal(rng) + ", '" +
                     note + "')");
  }
  for (int i = 0; i < 60; ++i) {
    must_run(db,
             "INSERT INTO u VALUES (" + key_literal(rng) + ", 'label " + std::to_string(i) + "')");
  }
  return db;
}

TEST(JoinProjection, ProjectedWhileJoiningMatchesJoinThenProject) {
  const std::vector<std::string> selects = {
      "SELECT t.id, u.label, t.note FROM t JOIN u ON t.k = u.k",
      "SELECT u.label, t.k, u.k, t.id FROM t LEFT JOIN u ON t.k = u.k",
      "SELECT t.note, t.note, u.label FROM t INNER JOIN u ON u.k = t.k",
      "SELECT u.label FROM t LEFT JOIN u ON t.k = u.k",
  };
  for (const bool indexed : {false, true}) {
    for (const uint64_t seed : {1u, 2u, 3u}) {
      Database db = generated_database(seed, indexed);
      for (const std::string& sql : selects) {
        SCOPED_TRACE(sql + (indexed ? " (indexed)" : ""));
        const auto fused = must_select(db, sql);
        const auto whole = must_select(db, sql + " WHERE t.id IS NOT NULL");
        EXPECT_EQ(fused, whole);
        EXPECT_FALSE(fused.empty());
      }
    }
  }
}

}  // namespace
}  // namespace zq
