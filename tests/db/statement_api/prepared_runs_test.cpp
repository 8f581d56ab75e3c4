// Running a PreparedStatement (which takes its statement from a kept parse where it can) gives
// the same rows, changes and errors as running its text, which binds and parses every time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/open/open.h"
#include "db/statement_api/prepared_statement.h"
#include "support/error_text.h"
#include "support/sql_session.h"

namespace zq {
namespace {

using testing::error_text;
using testing::I;
using testing::must_run;
using testing::must_select;
using testing::N;
using testing::T;

std::string outcome(const Result<QueryResult>& r) {
  if (!r) return error_text(r);
  if (const auto* rows = std::get_if<RowsResult>(&*r)) {
    std::string text = "rows";
    for (const auto& row : rows->rows) {
      for (const Value& v : row) text += " " + format_value(v);
      text += ";";
    }
    return text;
  }
  if (const auto* mutated = std::get_if<MutatedResult>(&*r)) {
    return "mutated " + std::to_string(mutated->count);
  }
  return "other";
}

TEST(PreparedRuns, KeptParseAndTextGiveTheSameOutcomes) {
  struct Case {
    const char* sql;
    std::vector<Value> params;
  };
  const Case cases[] = {
      {"INSERT INTO t VALUES (?, ?)", {I(1), T("one")}},
      {"INSERT INTO t VALUES (?, ?)", {I(2), N()}},
      {"INSERT INTO t VALUES (?, ?)", {I(1), T("dup")}},  // UNIQUE violation
      {"INSERT INTO t VALUES (?, ?)", {I(3)}},            // too few
      {"INSERT INTO t VALUES (?, ?)", {I(3), Value::blob({1})}},
      {"INSERT INTO t VALUES (?, ?)", {T("x"), I(9)}},  // other kinds, same text
      {"SELECT * FROM t WHERE a = ?", {I(1)}},
      {"SELECT * FROM t WHERE a = ?", {T("x")}},
      {"SELECT * FROM t WHERE a >= ? AND a < ? ORDER BY a", {I(0), I(10)}},
      {"SELECT * FROM t WHERE a IS ?", {I(1)}},  // parse error with a position
      {"UPDATE t SET b = ? WHERE a = ?", {T("uno"), I(1)}},
      {"DELETE FROM t WHERE a = ?", {I(2)}},
      {"SELECT * FROM t ORDER BY a", {}},
  };
  Database kept = open_memory();
  Database text = open_memory();
  must_run(kept, "CREATE TABLE t (a UNIQUE, b)");
  must_run(text, "CREATE TABLE t (a UNIQUE, b)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    Result<PreparedStatement> prepared = prepare_statement(c.sql);
    ASSERT_TRUE(prepared) << error_text(prepared);
    // Twice, so the second run reuses what the first parsed.
    for (int run = 0; run < 2; ++run) {
      EXPECT_EQ(outcome(execute_prepared(kept, *prepared, c.params)),
                outcome(execute_prepared(text, c.sql, c.params)));
    }
  }
  EXPECT_EQ(must_select(kept, "SELECT * FROM t ORDER BY a"),
            must_select(text, "SELECT * FROM t ORDER BY a"));
}

}  // namespace
}  // namespace zq
