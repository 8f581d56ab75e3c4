// The projected join written straight into its JSON text (projected_join_text.h) against the
// serialized result of the general join, which a budget forces, and of the projected join it
// stands for, on generated tables: Int keys and their Decimal twins, text keys, NULL and missing
// keys on both sides, repeated right keys, texts that need escaping and texts kept in the blob
// store, ended versions, indexed and unindexed right columns, LIMIT and OFFSET, names that fail,
// and damaged fields (a bad tag, invalid UTF-8) in read and unread columns of either table.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "db/exec/execute_statement.h"
#include "db/open/open.h"
#include "db/result/result_json.h"
#include "db/select/join_tables.h"
#include "db/select/run_select.h"
#include "engine/query/parser.h"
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

// The text a statement answers with through execute_statement_text, or its error text, and
// whether it was written straight.
struct Answer {
  std::string text;
  bool written = false;
};
Answer answer_text(Database& db, const std::string& sql) {
  Result<Statement> statement = parse_statement(sql);
  if (!statement) return {"error: " + error_text(statement)};
  auto answer = execute_statement_text(db, std::move(*statement));
  if (!answer) return {"error: " + error_text(answer)};
  if (auto* result = std::get_if<QueryResult>(&*answer)) return {serialize_query_result(*result)};
  const QueryText& text = std::get<QueryText>(*answer);
  if (text.span.empty()) return {text.text, true};
  return {std::string(text.span.data()), true};
}

// The serialized result of the same statement run to a QueryResult (with a budget: the general
// join), or its error text.
std::string serialized(Database& db, const std::string& sql, QueryBudget* budget) {
  const auto rows = run_select(db, sql, budget);
  if (!rows) return "error: " + error_text(rows);
  return serialize_query_result(QueryResult(*rows));
}

TEST(ProjectedJoinText, IsTheSerializedResultOfTheGeneralJoin) {
  const std::vector<std::string> selects = {
      "SELECT t.id, u.label, t.note FROM t JOIN u ON t.k = u.k",
      "SELECT u.label, t.k, u.k, t.id FROM t LEFT JOIN u ON t.k = u.k",
      "SELECT t.note, t.note, u.label, t.k, t.k FROM t INNER JOIN u ON u.k = t.k",
      "SELECT u.label FROM t LEFT JOIN u ON t.k = u.k",
      "SELECT t.id FROM t JOIN u ON t.k = u.k",
      "SELECT t.id, t.note FROM t LEFT JOIN u ON t.k = u.k",
      "SELECT u.extra, u.label FROM t JOIN u ON t.k = u.k",
      "SELECT extra, label, id FROM t AS a LEFT JOIN u AS b ON b.k = a.k",
      "SELECT a.k, b.label, b.label FROM t AS a JOIN u AS b ON a.k = b.k LIMIT 7 OFFSET 3",
      "SELECT t.id, u.extra FROM t LEFT JOIN u ON t.id = u.extra LIMIT 50",
      "SELECT t.id, u.extra FROM t LEFT JOIN u ON t.id = u.extra LIMIT 0",
      "SELECT t.id, u.extra FROM t LEFT JOIN u ON t.id = u.extra LIMIT 5 OFFSET 100000",
      "SELECT t.id, u.extra FROM t JOIN u ON t.id = u.extra OFFSET 2",
      "SELECT t.id, u.k FROM t JOIN u ON t.note = u.label",
      "SELECT t.id, u.k FROM t JOIN u ON t.id = u.label",
      "SELECT nope FROM t JOIN u ON t.k = u.k",
      "SELECT k FROM t JOIN u ON t.k = u.k",
      "SELECT t.id FROM t JOIN u ON t.k = t.id",
      "SELECT t.id FROM t JOIN missing ON t.k = missing.k",
      "SELECT t.id FROM missing JOIN u ON missing.k = u.k",
  };
  const std::vector<JoinShape> shapes = {
      {40, 40, false}, {40, 40, true}, {3, 40, true}, {200, 10, true}, {5, 5, false}};
  int written = 0;
  for (const JoinShape& shape : shapes) {
    for (const uint64_t seed : {1u, 2u, 3u}) {
      Database db = generated_join_tables(seed, shape);
      for (const std::string& sql : selects) {
        SCOPED_TRACE(sql + " / keys " + std::to_string(shape.left_keys) + ":" +
                     std::to_string(shape.right_keys) + (shape.indexed ? " indexed" : "") +
                     " / seed " + std::to_string(seed));
        QueryBudget budget = roomy_budget();
        const std::string general = serialized(db, sql, &budget);
        const Answer answer = answer_text(db, sql);
        EXPECT_EQ(answer.text, general);
        EXPECT_EQ(answer.text, serialized(db, sql, nullptr));
        written += answer.written ? 1 : 0;
      }
    }
  }
  EXPECT_GT(written, 100);  // the straight path did run
}

TEST(ProjectedJoinText, DamagedFieldsFailAsInTheProjectedJoin) {
  for (const bool tag : {false, true}) {
    for (const bool indexed : {false, true}) {
      for (const std::string& damaged : {std::string("t"), std::string("u")}) {
        Database db = marked_join_tables(indexed);
        ASSERT_NO_FATAL_FAILURE(damage_marked_field(db, damaged, "Zmarker", tag));
        const std::string reads = damaged == "t" ? "t.note" : "u.label";
        const std::vector<std::string> selects = {
            "SELECT t.id, " + reads + " FROM t JOIN u ON t.k = u.k",
            "SELECT " + reads + " FROM t LEFT JOIN u ON u.k = t.k",
            "SELECT t.id, u.k FROM t JOIN u ON t.k = u.k"};
        for (const std::string& sql : selects) {
          SCOPED_TRACE(sql + " / damaged " + damaged + (indexed ? " / indexed" : "") +
                       (tag ? " / tag" : " / utf-8"));
          const std::string text = answer_text(db, sql).text;
          EXPECT_EQ(text, serialized(db, sql, nullptr));
          if (sql.find(reads) != std::string::npos) {
            // Every path that reads the damaged column fails alike; the general join, which a
            // budget forces, reads whole rows and so fails on an unread column too.
            QueryBudget budget = roomy_budget();
            EXPECT_EQ(text, serialized(db, sql, &budget));
            EXPECT_TRUE(text.starts_with("error: data corruption: record: ")) << text;
          }
        }
      }
    }
  }
}

// A text past the size of a plain string is written in a scratch span, NUL-terminated, and the
// span is reused by the next statement.
TEST(ProjectedJoinText, LargeTextsGoToAScratchSpan) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE t (id, k, note)");
  must_run(db, "CREATE TABLE u (k, label)");
  must_run(db, "CREATE UNIQUE INDEX ON u (k)");
  must_run(db, "BEGIN");
  for (int i = 0; i < 60000; ++i) {
    const std::string n = std::to_string(i);
    must_run(
        db, "INSERT INTO t VALUES (" + n + ", " + std::to_string(i % 1000) + ", 'note " + n + "')");
  }
  for (int i = 0; i < 1000; ++i) {
    must_run(db, "INSERT INTO u VALUES (" + std::to_string(i) + ", 'label \"" + std::to_string(i) +
                     "\"')");
  }
  must_run(db, "COMMIT");
  for (const std::string& sql :
       {std::string("SELECT t.id, t.note, u.label FROM t JOIN u ON t.k = u.k"),
        std::string("SELECT t.id, u.label, t.note FROM t LEFT JOIN u ON t.k = u.k")}) {
    SCOPED_TRACE(sql);
    const char* first_span = nullptr;
    for (int run = 0; run < 2; ++run) {
      Statement statement = parse_statement(sql).value();
      auto answer = execute_statement_text(db, std::move(statement));
      ASSERT_TRUE(answer.has_value()) << error_text(answer);
      QueryText& text = std::get<QueryText>(*answer);
      ASSERT_FALSE(text.span.empty());
      const std::string written(text.span.data());
      EXPECT_EQ(written, serialized(db, sql, nullptr));
      if (run == 0) {
        first_span = text.span.data();
      } else {
        EXPECT_EQ(text.span.data(), first_span);
      }
    }
  }
}

}  // namespace
}  // namespace zq
