// The projected join (plain columns over one JOIN, built from the columns shown) against the
// general join, which a budget forces, on generated tables: Int keys and their Decimal twins,
// text keys, NULL and missing keys on both sides, repeated right keys, texts long enough for the
// blob store, ended row versions, indexed and unindexed right columns with few and many distinct
// left keys (so both ways of reading the right side run), statements whose names fail, and
// damaged fields in read and unread columns of either table.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "db/open/open.h"
#include "db/select/join_tables.h"
#include "db/select/run_select.h"
#include "support/error_text.h"
#include "support/sql_session.h"

namespace zq {
namespace {

using testing::damage_marked_field;
using testing::error_text;
using testing::generated_join_tables;
using testing::JoinShape;
using testing::marked_join_tables;
using testing::must_run;
using testing::roomy_budget;
using testing::run_select;

TEST(ProjectedJoin, GivesTheRowsAndErrorsOfTheGeneralJoin) {
  const std::vector<std::string> selects = {
      "SELECT t.id, u.label, t.note FROM t JOIN u ON t.k = u.k",
      "SELECT u.label, t.k, u.k, t.id FROM t LEFT JOIN u ON t.k = u.k",
      "SELECT t.note, t.note, u.label, t.k, t.k FROM t INNER JOIN u ON u.k = t.k",
      "SELECT u.label FROM t LEFT JOIN u ON t.k = u.k",
      "SELECT t.id FROM t JOIN u ON t.k = u.k",
      "SELECT extra, label, id FROM t AS a LEFT JOIN u AS b ON b.k = a.k",
      "SELECT a.k, b.label, b.label FROM t AS a JOIN u AS b ON a.k = b.k LIMIT 7 OFFSET 3",
      "SELECT t.id, u.extra FROM t LEFT JOIN u ON t.id = u.extra LIMIT 50",
      "SELECT t.id, u.k FROM t JOIN u ON t.note = u.label",
      // Names that fail: the output column, an ambiguous one, the ON, the joined table.
      "SELECT nope FROM t JOIN u ON t.k = u.k",
      "SELECT k FROM t JOIN u ON t.k = u.k",
      "SELECT t.id FROM t JOIN u ON t.k = t.id",
      "SELECT t.id FROM t JOIN missing ON t.k = missing.k",
      "SELECT t.id FROM missing JOIN u ON missing.k = u.k",
  };
  const std::vector<JoinShape> shapes = {
      {40, 40, false}, {40, 40, true}, {3, 40, true}, {200, 10, true}, {5, 5, false}};
  for (const JoinShape& shape : shapes) {
    for (const uint64_t seed : {1u, 2u, 3u}) {
      Database db = generated_join_tables(seed, shape);
      for (const std::string& sql : selects) {
        SCOPED_TRACE(sql + " / keys " + std::to_string(shape.left_keys) + ":" +
                     std::to_string(shape.right_keys) + (shape.indexed ? " indexed" : "") +
                     " / seed " + std::to_string(seed));
        QueryBudget budget = roomy_budget();
        const auto general = run_select(db, sql, &budget);
        const auto projected = run_select(db, sql);
        ASSERT_EQ(projected.has_value(), general.has_value()) << error_text(general);
        if (general.has_value()) {
          EXPECT_EQ(*projected, *general);
        } else {
          EXPECT_EQ(error_text(projected), error_text(general));
        }
      }
    }
  }
}

// The general join without a budget (forced by a WHERE that keeps every row) picks the right
// side's method by the same rule, so it must agree too, also on which rows come first among
// several right rows of one key.
TEST(ProjectedJoin, MatchesTheUnbudgetedGeneralJoin) {
  for (const JoinShape& shape :
       {JoinShape{3, 40, true}, JoinShape{40, 8, true}, JoinShape{40, 8, false}}) {
    Database db = generated_join_tables(7, shape);
    for (const std::string join : {"JOIN", "LEFT JOIN"}) {
      const std::string sql = "SELECT t.id, u.label, u.extra FROM t " + join + " u ON t.k = u.k";
      SCOPED_TRACE(sql);
      const auto projected = run_select(db, sql);
      const auto general = run_select(db, sql + " WHERE t.id IS NOT NULL");
      ASSERT_TRUE(projected.has_value()) << error_text(projected);
      ASSERT_TRUE(general.has_value()) << error_text(general);
      EXPECT_EQ(*projected, *general);
      EXPECT_FALSE(projected->rows.empty());
    }
  }
}

// A damaged field fails the statements that read its column, on the driving or the joined
// side, with the error of the general join. A statement that never reads it gets what the
// general join gives: its rows from a scan, which steps over the field, or the error from the
// indexed join, which reads each matched right row whole.
TEST(ProjectedJoin, DamagedFieldsFailAsInTheGeneralJoin) {
  for (const bool indexed : {false, true}) {
    for (const std::string& damaged : {std::string("t"), std::string("u")}) {
      Database db = marked_join_tables(indexed);
      ASSERT_NO_FATAL_FAILURE(damage_marked_field(db, damaged, "Zmarker", false));
      const std::string reads = damaged == "t" ? "t.note" : "u.label";
      const struct {
        std::string sql;
        bool reads_damaged;
      } cases[] = {
          {"SELECT t.id, " + reads + " FROM t JOIN u ON t.k = u.k", true},
          {"SELECT " + reads + " FROM t LEFT JOIN u ON u.k = t.k", true},
          {"SELECT t.id, u.k FROM t JOIN u ON t.k = u.k", false},
      };
      for (const auto& c : cases) {
        SCOPED_TRACE(c.sql + " / damaged " + damaged + (indexed ? " / indexed" : ""));
        const auto projected = run_select(db, c.sql);
        const auto general = run_select(db, c.sql + " WHERE t.id IS NOT NULL");
        ASSERT_EQ(projected.has_value(), general.has_value()) << error_text(projected);
        if (general.has_value()) {
          EXPECT_EQ(*projected, *general);
        } else {
          EXPECT_EQ(error_text(projected), error_text(general));
        }
        const bool probed = indexed && damaged == "u";
        if (c.reads_damaged || probed) {
          EXPECT_EQ(error_text(projected), "data corruption: record: invalid utf-8 text");
        } else {
          EXPECT_TRUE(projected.has_value());
        }
      }
    }
  }
}

}  // namespace
}  // namespace zq
