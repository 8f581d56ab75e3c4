// A prepared one-row INSERT of bare placeholders runs as a direct insert (the parameter values
// become the row): on generated parameter lists of every kind, with constraint failures, wrong
// counts and Blob parameters among them, it gives the same outcomes and the same rows as binding
// the values into the text and parsing it. Texts that are not a direct insert are recognised as
// such.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "db/open/open.h"
#include "db/statement_api/prepared_statement.h"
#include "support/error_text.h"
#include "support/sql_session.h"

namespace zq {
namespace {

using testing::error_text;
using testing::must_run;
using testing::must_select;

std::string outcome(const Result<QueryResult>& r) {
  if (!r) return error_text(r);
  if (const auto* mutated = std::get_if<MutatedResult>(&*r)) {
    return "mutated " + std::to_string(mutated->count);
  }
  return "other";
}

// A parameter of a random kind; small ranges so UNIQUE keys repeat, Int and Decimal twins
// (7 and 7.000000) included. gcc 12 takes the destruction of a moved-from temporary value in
// here for a free of a non-heap object (a false -Wfree-nonheap-object).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
Value generated_param(std::mt19937_64& rng) {
  const auto n = static_cast<int64_t>(rng() % 40) - 10;
  switch (rng() % 12) {
    case 0:
      return Value::null();
    case 1:
      return Value::decimal(i128{n} * 1000000);
    case 2:
      return Value::decimal(i128{n} * 1000000 + 250000);
    case 3:
      return Value::text("it's " + std::to_string(n));
    case 4:
      return Value::text(std::string(20 + rng() % 10, 'x') + std::to_string(n));  // stored
    case 5:
      return Value::text("\xC3\xA9t\xC3\xA9 " + std::to_string(n));
    case 6:
      return Value::integer(rng() % 2 ? std::numeric_limits<int64_t>::min()
                                      : std::numeric_limits<int64_t>::max());
    case 7:
      if (rng() % 8 == 0) return Value::blob({1, 2});
      return Value::integer(n);
    default:
      return Value::integer(n);
  }
}
#pragma GCC diagnostic pop

TEST(DirectInsert, GivesTheSameOutcomesAndRowsAsBindThenParse) {
  const char* schemas[] = {
      "CREATE TABLE t (a UNIQUE, b NOT NULL, c)",
      "CREATE TABLE t (a, b, c CHECK (c > 0))",
  };
  const char* sql = "INSERT INTO t VALUES (?, ?, ?)";
  for (const char* schema : schemas) {
    SCOPED_TRACE(schema);
    for (const bool indexed : {false, true}) {
      Database direct = open_memory();
      Database text = open_memory();
      for (Database* db : {&direct, &text}) {
        must_run(*db, schema);
        if (indexed) must_run(*db, "CREATE INDEX ON t (a)");
      }
      Result<PreparedStatement> prepared = prepare_statement(sql);
      ASSERT_TRUE(prepared) << error_text(prepared);
      ASSERT_NE(prepared->direct_insert, nullptr);
      std::mt19937_64 rng(indexed ? 7 : 11);
      for (int i = 0; i < 600; ++i) {
        std::vector<Value> params(rng() % 10 == 0 ? 2 : 3);
        for (Value& v : params) v = generated_param(rng);
        if (i == 200) {
          must_run(direct, "BEGIN");
          must_run(text, "BEGIN");
        }
        if (i == 400) {
          must_run(direct, "COMMIT");
          must_run(text, "COMMIT");
        }
        const std::vector<Value> kept = params;
        ASSERT_EQ(outcome(execute_prepared(direct, *prepared, std::move(params))),
                  outcome(execute_prepared(text, sql, kept)))
            << "row " << i;
      }
      EXPECT_EQ(must_select(direct, "SELECT * FROM t"), must_select(text, "SELECT * FROM t"));
      EXPECT_EQ(must_select(direct, "SELECT a, COUNT(*) FROM t GROUP BY a"),
                must_select(text, "SELECT a, COUNT(*) FROM t GROUP BY a"));
    }
  }
}

TEST(DirectInsert, OnlyAOneRowInsertOfBarePlaceholdersQualifies) {
  struct Case {
    const char* sql;
    bool direct;
  };
  const Case cases[] = {
      {"INSERT INTO t VALUES (?, ?, ?)", true},
      {"INSERT INTO t VALUES (?,?,?);", true},
      {"INSERT INTO t VALUES (?, 2, ?)", false},
      {"INSERT INTO t VALUES (?, ?, ?), (?, ?, ?)", false},
      {"INSERT INTO t (a, b, c) VALUES (?, ?, ?)", false},
      {"INSERT INTO t VALUES (1, 2, 3)", false},
      {"SELECT * FROM t WHERE a = ?", false},
  };
  for (const Case& c : cases) {
    Result<PreparedStatement> prepared = prepare_statement(c.sql);
    ASSERT_TRUE(prepared) << c.sql << ": " << error_text(prepared);
    EXPECT_EQ(prepared->direct_insert != nullptr, c.direct) << c.sql;
  }
}

}  // namespace
}  // namespace zq
