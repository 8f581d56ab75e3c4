// The bound evaluation that scans use (positions resolved once, the right side of a decided AND
// or OR skipped) against the by-name evaluation, which evaluates every leaf, on generated
// predicates and rows with NULLs.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/eval/predicate_eval.h"
#include "engine/query/parser.h"
#include "engine/query/statement.h"

namespace zq {
namespace {

// Wraps the text as the WHERE of a DELETE and takes its predicate; a parse failure is thrown with
// its formatted message, so a bad generated text fails the test loudly.
Predicate where(const std::string& text) {
  auto statement = parse_statement("DELETE FROM t WHERE " + text);
  if (!statement) throw std::runtime_error(format_error(statement.error()));
  return statement->get_if<Statement::Delete>()->predicate;
}

// Returns NULL one time in six, a decimal k.5 with k in 0..6 one time in six, and an integer in
// -1..5 otherwise, so literals overlap the values generated_value produces.
std::string generated_literal(std::mt19937_64& rng) {
  switch (rng() % 6) {
    case 0:
      return "NULL";
    case 1:
      return std::to_string(static_cast<int>(rng() % 7)) + ".5";
    default:
      return std::to_string(static_cast<int>(rng() % 7) - 1);
  }
}

// Builds one leaf on a, b or c: IS [NOT] NULL, [NOT] IN over two literals, BETWEEN, or, for two of
// the five choices, a comparison, so every leaf form can meet NULL literals.
std::string generated_leaf(std::mt19937_64& rng) {
  static const char* const kColumns[] = {"a", "b", "c"};
  static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
  const std::string column = kColumns[rng() % 3];
  switch (rng() % 5) {
    case 0:
      return column + " IS " + (rng() % 2 ? "NOT " : "") + "NULL";
    case 1:
      return column + (rng() % 2 ? " NOT" : "") + " IN (" + generated_literal(rng) + ", " +
             generated_literal(rng) + ")";
    case 2:
      return column + " BETWEEN " + generated_literal(rng) + " AND " + generated_literal(rng);
    default:
      return column + " " + kOps[rng() % 6] + " " + generated_literal(rng);
  }
}

std::string generated_predicate(std::mt19937_64& rng, int depth) {
  // Stops at a leaf when depth runs out or one time in three; depth 4 allows at most 16 leaves,
  // and the parentheses make the parser's grouping follow the generated tree.
  if (depth == 0 || rng() % 3 == 0) return generated_leaf(rng);
  const char* joiner = rng() % 2 ? " AND " : " OR ";
  return "(" + generated_predicate(rng, depth - 1) + joiner + generated_predicate(rng, depth - 1) +
         ")";
}

Value generated_value(std::mt19937_64& rng) {
  switch (rng() % 5) {
    case 0:
      return Value::null();
    case 1:
      // The decimal is in millionths: 0 gives -0.5 and 6 gives 5.5, so decimal cells fall halfway
      // between the integers and can equal the k.5 literals.
      return Value::decimal(static_cast<i128>(rng() % 7) * 1000000 - 500000);
    default:
      return Value::integer(static_cast<int64_t>(rng() % 7) - 1);
  }
}

TEST(BoundPredicate, AgreesWithEvaluationByNameOnGeneratedPredicatesAndRows) {
  const std::vector<std::string> columns = {"a", "b", "c"};
  // The fixed seed keeps the 400 predicates and their rows the same on every run, so a failure can
  // be replayed from the printed text.
  std::mt19937_64 rng(2024);
  int decided_early = 0;
  for (int p = 0; p < 400; ++p) {
    const std::string text = generated_predicate(rng, 4);
    const Predicate predicate = where(text);
    // Positions are resolved once per predicate and reused for all 40 rows, as a scan does.
    auto positions = resolve_predicate_columns(columns, predicate);
    ASSERT_TRUE(positions.has_value()) << text;
    for (int r = 0; r < 40; ++r) {
      const std::vector<Value> row = {generated_value(rng), generated_value(rng),
                                      generated_value(rng)};
      const auto by_name = eval_predicate(predicate, columns, row);
      ASSERT_TRUE(by_name.has_value()) << text;
      const Truth bound = eval_bound_predicate(predicate, *positions, row);
      ASSERT_EQ(bound, *by_name) << text << " on " << format_value_debug(row[0]) << ", "
                                 << format_value_debug(row[1]) << ", "
                                 << format_value_debug(row[2]);
      // Counts rows whose truth is True or False; the expectation below keeps the comparison from
      // passing on Unknowns alone.
      if (bound != Truth::Unknown) ++decided_early;
    }
  }
  EXPECT_GT(decided_early, 0);
}

// A skipped right side must not shift the positions of the leaves after it.
TEST(BoundPredicate, LeavesAfterASkippedSideReadTheirOwnColumns) {
  const std::vector<std::string> columns = {"a", "b", "c"};
  // With a=0, b=5, c=4 the inner AND is decided by a = 1 being False, so (b = 2 OR b = 3) is
  // skipped; c = 4 must still read c to make the left side True, and b = 5 then decides the right
  // OR.
  const Predicate predicate = where("((a = 1 AND (b = 2 OR b = 3)) OR c = 4) AND (b = 5 OR c = 6)");
  auto positions = resolve_predicate_columns(columns, predicate);
  ASSERT_TRUE(positions.has_value());
  struct Case {
    std::vector<Value> row;
    Truth expected;
  };
  // The last row gives Unknown: c = 4 on NULL makes the left side False OR Unknown, and Unknown
  // AND the right side's True stays Unknown.
  const std::vector<Case> cases = {
      {{Value::integer(0), Value::integer(5), Value::integer(4)}, Truth::True},
      {{Value::integer(0), Value::integer(2), Value::integer(4)}, Truth::False},
      {{Value::integer(1), Value::integer(3), Value::integer(6)}, Truth::True},
      {{Value::integer(0), Value::integer(5), Value::null()}, Truth::Unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(eval_bound_predicate(predicate, *positions, c.row), c.expected);
  }
}

}  // namespace
}  // namespace zq
