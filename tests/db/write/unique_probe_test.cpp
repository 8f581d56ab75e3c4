// The UNIQUE check of an unbudgeted INSERT asks the column index whether any key equals the
// value (its numeric twin included) and counts nothing when none does; a budgeted INSERT still
// collects and counts candidates. On generated keys of every kind, with updates and deletes that
// end versions in between, both ways give the same outcomes and the same rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "db/exec/execute_statement.h"
#include "db/open/open.h"
#include "engine/query/parser.h"
#include "support/error_text.h"
#include "support/sql_session.h"

namespace zq {
namespace {

using testing::error_text;
using testing::must_run;
using testing::must_select;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

std::string outcome(const Result<QueryResult>& r) {
  if (!r) return error_text(r);
  if (const auto* mutated = std::get_if<MutatedResult>(&*r)) {
    return "mutated " + std::to_string(mutated->count);
  }
  return "other";
}

Result<QueryResult> run(Database& db, const std::string& sql, bool budgeted) {
  Result<Statement> statement = parse_statement(sql);
  if (!statement) return fail(std::move(statement).error());
  QueryBudget budget(QueryLimits{kMax, kMax, kMax, std::nullopt});
  return execute_statement(db, std::move(*statement), budgeted ? &budget : nullptr);
}

// A key literal of a random kind over a small range, so keys repeat and Int 3 meets 3.000000.
std::string key_literal(std::mt19937_64& rng) {
  const int n = static_cast<int>(rng() % 30) - 5;
  switch (rng() % 7) {
    case 0:
      return "NULL";
    case 1:
      return std::to_string(n) + ".0";
    case 2:
      return std::to_string(n) + ".5";
    case 3:
      return "'k" + std::to_string(n) + "'";
    default:
      return std::to_string(n);
  }
}

TEST(UniqueProbe, IndexAnswerAndCandidateCountAgree) {
  for (const bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "indexed" : "not indexed");
    Database fast = open_memory();
    Database counted = open_memory();
    for (Database* db : {&fast, &counted}) {
      must_run(*db, "CREATE TABLE t (a UNIQUE, b)");
      if (indexed) must_run(*db, "CREATE INDEX ON t (a)");
    }
    std::mt19937_64 rng(indexed ? 3 : 5);
    for (int i = 0; i < 800; ++i) {
      std::string sql;
      switch (rng() % 10) {
        case 0:
          sql = "DELETE FROM t WHERE a = " + key_literal(rng);
          break;
        case 1:
          sql = "UPDATE t SET a = " + key_literal(rng) + " WHERE a = " + key_literal(rng);
          break;
        default:
          sql = "INSERT INTO t VALUES (" + key_literal(rng) + ", " + std::to_string(i) + ")";
          break;
      }
      ASSERT_EQ(outcome(run(fast, sql, false)), outcome(run(counted, sql, true))) << sql;
    }
    EXPECT_EQ(must_select(fast, "SELECT * FROM t"), must_select(counted, "SELECT * FROM t"));
  }
}

}  // namespace
}  // namespace zq
