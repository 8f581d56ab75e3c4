// A statement template must give exactly the statement that binding the values into the text
// and parsing it gives, for every text and every list of values; where it can't answer it says
// so and the caller binds and parses.
#include "engine/query/statement_template.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/query/binding.h"
#include "engine/query/parser.h"

namespace zq {
namespace {

Result<Statement> bind_then_parse(std::string_view sql, const std::vector<Value>& params) {
  ZQ_ASSIGN_OR_RETURN(const std::string bound, bind_parameters(sql, params));
  return parse_statement(bound);
}

// Runs `params` through `t` and through bind-then-parse; an answer from the template must be a
// success of bind-then-parse with the same statement. Returns whether the template answered.
bool template_agrees(const StatementTemplate& t, std::string_view sql,
                     const std::vector<Value>& params) {
  std::optional<Statement> fast = t.instantiate(params);
  if (!fast) return false;
  Result<Statement> slow = bind_then_parse(sql, params);
  EXPECT_TRUE(slow.has_value()) << sql << ": the template answered where the parse fails with "
                                << slow.error().text();
  if (slow) {
    EXPECT_TRUE(*fast == *slow) << sql;
  }
  return true;
}

Value big_decimal(bool negative) {
  const i128 max = static_cast<i128>((static_cast<unsigned __int128>(1) << 127) - 1);
  return Value::decimal(negative ? -max - 1 : max);
}

// Values whose literals differ in kind, sign, length and quoting.
std::vector<Value> sample_values() {
  return {Value::null(),
          Value::integer(0),
          Value::integer(-5),
          Value::integer(42),
          Value::integer(std::numeric_limits<int64_t>::min()),
          Value::integer(std::numeric_limits<int64_t>::max()),
          Value::decimal(1'500'000),
          Value::decimal(-250'000),
          big_decimal(true),
          big_decimal(false),
          Value::text(""),
          Value::text("it's"),
          Value::text("a ? b; 'c'' \"d\" [e] `f`"),
          Value::text("ünï ✓ \n\t"),
          Value::text("NULL")};
}

Value sample_of_kind(const std::vector<Value>& samples, ValueKind kind, std::mt19937_64& random) {
  while (true) {
    const Value& v = samples[random() % samples.size()];
    if (v.kind() == kind) return v;
  }
}

TEST(StatementTemplate, AgreesWithBindThenParseOnGeneratedValues) {
  const char* texts[] = {
      "INSERT INTO t VALUES (?, ?, ?)",
      "INSERT INTO t VALUES (?,?),(1, ?)",
      "INSERT INTO t (a, b) VALUES (?, DEFAULT), (DEFAULT, ?)",
      "UPDATE t SET a = ? WHERE b = ? OR (c IN (?, 3, ?) AND d BETWEEN ? AND ?)",
      "UPDATE t SET a = DEFAULT WHERE b NOT LIKE ?",
      "DELETE FROM t WHERE a >= ? AND a < ? AND b IS NOT NULL",
      "SELECT * FROM t WHERE id = ?",
      "SELECT * FROM t WHERE id=? ORDER BY id LIMIT 3",
      "SELECT a, ? FROM t WHERE b = ?",  // a literal item before WHERE
      "SELECT ? FROM t",                 // NULL is a literal, any other kind too
      "SELECT a FROM t GROUP BY a HAVING COUNT(*) > ? AND a = ?",
      "SELECT * FROM t WHERE a = ? LIMIT ?",  // only an Int >= 0 parses after LIMIT
      "SELECT * FROM t BEFORE ?",
      "SELECT * FROM t WHERE a IS ?",  // only NULL parses here
      "SELECT CASE WHEN a = ? THEN ? ELSE ? END FROM t",
      "SELECT * FROM ? WHERE a = ?",  // NULL as a table name
      "CREATE TABLE t (a DEFAULT ?, b CHECK (b > ?))",
      "INSERT INTO t VALUES (?);",
      "EXPLAIN SELECT * FROM t WHERE a = ?",
  };
  const std::vector<Value> samples = sample_values();
  std::mt19937_64 random(20240611);
  for (const char* sql : texts) {
    SCOPED_TRACE(sql);
    std::unique_ptr<StatementTemplate> t = StatementTemplate::build(sql);
    ASSERT_NE(t, nullptr);
    const uint64_t count = count_placeholders(sql);
    // Many lists through one template, so lists of one kind reuse what an earlier list parsed.
    // Half the lists repeat the kinds of an earlier list with other values of those kinds.
    std::vector<std::vector<ValueKind>> kinds_seen;
    int answered = 0;
    for (int round = 0; round < 300; ++round) {
      std::vector<Value> params;
      if (!kinds_seen.empty() && random() % 2 == 0) {
        for (ValueKind kind : kinds_seen[random() % kinds_seen.size()]) {
          params.push_back(sample_of_kind(samples, kind, random));
        }
      } else {
        for (uint64_t k = 0; k < count; ++k) params.push_back(samples[random() % samples.size()]);
        std::vector<ValueKind> kinds;
        for (const Value& v : params) kinds.push_back(v.kind());
        if (kinds_seen.size() < 4) kinds_seen.push_back(kinds);
      }
      if (template_agrees(*t, sql, params)) ++answered;
    }
    EXPECT_GT(answered, 0);
  }
}

TEST(StatementTemplate, ReusedKindsTakeEachRunsValuesAndKeepWrittenLiterals) {
  const char* sql = "UPDATE t SET a = ? WHERE b = 7 AND (c IN (?, 'x', ?) OR d BETWEEN ? AND 9)";
  std::unique_ptr<StatementTemplate> t = StatementTemplate::build(sql);
  ASSERT_NE(t, nullptr);
  for (int64_t i = 0; i < 4; ++i) {
    const std::vector<Value> params = {Value::integer(i), Value::text(std::to_string(i)),
                                       Value::decimal(i * 10), Value::integer(-i)};
    EXPECT_TRUE(template_agrees(*t, sql, params)) << i;
  }
  const std::vector<Value> other_kinds = {Value::null(), Value::null(), Value::text("q"),
                                          Value::decimal(5)};
  EXPECT_TRUE(template_agrees(*t, sql, other_kinds));
}

TEST(StatementTemplate, LeavesErrorsAndOddInputsToBindThenParse) {
  std::unique_ptr<StatementTemplate> t = StatementTemplate::build("SELECT * FROM t LIMIT ?");
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->instantiate(std::vector<Value>{Value::integer(-1)}));  // a parse error
  EXPECT_FALSE(t->instantiate(std::vector<Value>{Value::null()}));
  EXPECT_TRUE(template_agrees(*t, "SELECT * FROM t LIMIT ?", {Value::integer(3)}));

  std::unique_ptr<StatementTemplate> insert = StatementTemplate::build("INSERT INTO t VALUES (?)");
  ASSERT_NE(insert, nullptr);
  EXPECT_FALSE(insert->instantiate(std::vector<Value>{}));
  EXPECT_FALSE(insert->instantiate(std::vector<Value>{Value::null(), Value::null()}));
  EXPECT_FALSE(insert->instantiate(std::vector<Value>{Value::blob({1})}));
  EXPECT_FALSE(insert->instantiate(std::vector<Value>{Value::text("\xC3")}));  // ill-formed
}

TEST(StatementTemplate, NoTemplateWhereABoundLiteralMeetsAnythingButASeparator) {
  const char* texts[] = {
      "SELECT * FROM t WHERE col? = 1",
      "SELECT * FROM t WHERE a = 1?",
      "SELECT * FROM t WHERE a = 'a'?",
      "SELECT * FROM t WHERE a = -?",
      ("SELECT * FROM t WHERE a IN (?"
       "?)"),  // split so the two marks and the bracket never read as a trigraph
      "SELECT * FROM t WHERE a = ?.5",
      "SELECT * FROM t WHERE a = ?b",
      "SELECT * FROM t WHERE [a]? = 1",
      "SELECT * FROM t WHERE a = ? AND b = 'x",  // the NULL-bound text does not tokenize
  };
  for (const char* sql : texts) {
    EXPECT_EQ(StatementTemplate::build(sql), nullptr) << sql;
  }
  // A text without placeholders has a template that answers the empty list.
  std::unique_ptr<StatementTemplate> plain = StatementTemplate::build("SELECT * FROM t");
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(template_agrees(*plain, "SELECT * FROM t", {}));
}

}  // namespace
}  // namespace zq
