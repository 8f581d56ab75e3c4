// The compiled predicate that scans use against the by-name evaluation, on generated predicates
// (Int comparisons alone joined by AND among them) and rows holding every variant (Ints compared
// inline, everything else through the evaluator), and its column errors against those of
// resolving the predicate.
#include "db/eval/compiled_predicate.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/query/parser.h"
#include "engine/query/statement.h"
#include "storage/record.h"
#include "storage/record_fields.h"

namespace zq {
namespace {

// Wraps the text as the WHERE of a DELETE and takes its predicate; a parse failure throws with the
// formatted message so the generated text shows in the failure.
Predicate where(const std::string& text) {
  auto statement = parse_statement("DELETE FROM t WHERE " + text);
  if (!statement) throw std::runtime_error(format_error(statement.error()));
  return statement->get_if<Statement::Delete>()->predicate;
}

std::string generated_literal(std::mt19937_64& rng) {
  // Eight-way choice: NULL and a k.5 decimal one time each, a quoted text pattern such as '3%' one
  // time, and an integer in -1..5 the other five, so LIKE leaves sometimes get a text pattern and
  // comparisons sometimes meet text.
  switch (rng() % 8) {
    case 0:
      return "NULL";
    case 1:
      return std::to_string(static_cast<int>(rng() % 7)) + ".5";
    case 2:
      return std::string("'").append(std::to_string(static_cast<int>(rng() % 7))).append("%'");
    default:
      return std::to_string(static_cast<int>(rng() % 7) - 1);
  }
}

std::string generated_leaf(std::mt19937_64& rng) {
  // The names a and b are unqualified while t.c is qualified; against the relation's t.a, b, t.c,
  // t.d they exercise the suffix match and the exact match, and t.d is never named.
  static const char* const kColumns[] = {"a", "b", "t.c"};
  static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">=", "LIKE", "NOT LIKE"};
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
      return column + " " + kOps[rng() % 8] + " " + generated_literal(rng);
  }
}

std::string generated_predicate(std::mt19937_64& rng, int depth) {
  // Recurses to depth 4 at most, stopping at a leaf one time in three, and parenthesises each join
  // so the parsed tree follows the generated one.
  if (depth == 0 || rng() % 3 == 0) return generated_leaf(rng);
  const char* joiner = rng() % 2 ? " AND " : " OR ";
  std::string text = "(";
  text += generated_predicate(rng, depth - 1);
  text += joiner;
  text += generated_predicate(rng, depth - 1);
  return text + ")";
}

// Int comparisons joined by AND only: the predicates judged by one loop.
std::string generated_int_conjunction(std::mt19937_64& rng) {
  // Joins one to four comparisons of a, b or t.c with an integer literal in -1..5; only the six
  // ordering operators appear, never LIKE, IN, BETWEEN or NULL.
  static const char* const kColumns[] = {"a", "b", "t.c"};
  static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
  std::string text;
  for (uint64_t n = 1 + rng() % 4; n > 0; --n) {
    if (!text.empty()) text += " AND ";
    text += std::string(kColumns[rng() % 3]) + " " + kOps[rng() % 6] + " " +
            std::to_string(static_cast<int>(rng() % 7) - 1);
  }
  return text;
}

Value generated_value(std::mt19937_64& rng) {
  // Seven-way choice over every variant: NULL, a decimal between -0.5 and 5.5, a one-digit text, a
  // one-byte blob, and an integer in -1..5 three times in seven.
  switch (rng() % 7) {
    case 0:
      return Value::null();
    case 1:
      return Value::decimal(static_cast<i128>(rng() % 7) * 1000000 - 500000);
    case 2:
      return Value::text(std::to_string(rng() % 7));
    case 3:
      return Value::blob({static_cast<uint8_t>(rng() % 7)});
    default:
      return Value::integer(static_cast<int64_t>(rng() % 7) - 1);
  }
}

TEST(CompiledPredicate, AgreesWithEvaluationByNameOnGeneratedPredicatesAndRows) {
  const std::vector<std::string> columns = {"t.a", "b", "t.c", "t.d"};
  std::mt19937_64 rng(77);
  int truths[3] = {0, 0, 0};
  for (int p = 0; p < 600; ++p) {
    // Every third predicate comes from generated_int_conjunction and the rest from the tree
    // generator, so each run mixes both shapes over the same kind of rows.
    const std::string text =
        p % 3 == 0 ? generated_int_conjunction(rng) : generated_predicate(rng, 4);
    const Predicate predicate = where(text);
    const Result<CompiledPredicate> compiled = CompiledPredicate::compile(columns, predicate);
    ASSERT_TRUE(compiled.has_value()) << text;
    for (int r = 0; r < 40; ++r) {
      const std::vector<Value> row = {generated_value(rng), generated_value(rng),
                                      generated_value(rng), generated_value(rng)};
      const Result<Truth> by_name = eval_predicate(predicate, columns, row);
      ASSERT_TRUE(by_name.has_value()) << text;
      const Truth judged = compiled->eval(row);
      ASSERT_EQ(judged, *by_name) << text << " on " << format_value_debug(row[0]) << ", "
                                  << format_value_debug(row[1]) << ", "
                                  << format_value_debug(row[2]);
      // Indexes by the Truth's integer value, so the three truths must map to 0..2; the closing
      // loop then requires each truth to occur at least once across the 24000 rows.
      ++truths[static_cast<int>(judged)];
    }
  }
  for (const int n : truths) EXPECT_GT(n, 0);
}

// Judging on a row's located fields settles only what evaluation agrees with: a row judged
// True or False is evaluated True or False, on generated predicates of every shape (Int
// comparisons alone joined by AND among them) and rows of every variant.
TEST(CompiledPredicate, JudgingLocatedFieldsAgreesWithEvaluation) {
  const std::vector<std::string> columns = {"t.a", "b", "t.c", "t.d"};
  BlobStore blobs = create_memory_blob_store();
  std::mt19937_64 rng(91);
  int verdicts[3] = {0, 0, 0};
  for (int p = 0; p < 600; ++p) {
    std::string text;
    if (p % 3 == 0) {
      static const char* const kOps[] = {"=", "<>", "<", "<=", ">", ">="};
      // Every third predicate opens with a comparison on b and adds zero to two more on a or t.c,
      // all joined by AND; the rest are generated trees of every shape.
      text = "b " + std::string(kOps[rng() % 6]) + " " + std::to_string(int(rng() % 7) - 1);
      for (uint64_t n = rng() % 3; n > 0; --n) {
        text += " AND " + std::string(rng() % 2 ? "a " : "t.c ") + kOps[rng() % 6] + " " +
                std::to_string(int(rng() % 7) - 1);
      }
    } else {
      text = generated_predicate(rng, 4);
    }
    const Predicate predicate = where(text);
    const Result<CompiledPredicate> compiled = CompiledPredicate::compile(columns, predicate);
    ASSERT_TRUE(compiled.has_value()) << text;
    // One RecordFields is reused, relocated on each row's encoded body before judge reads it.
    RecordFields fields;
    for (int r = 0; r < 40; ++r) {
      const std::vector<Value> row = {generated_value(rng), generated_value(rng),
                                      generated_value(rng), generated_value(rng)};
      // The row is encoded with the in-memory blob store, and locate is asked for all four columns
      // of that body.
      const auto body = encode_record_body(row, blobs);
      ASSERT_TRUE(body.has_value());
      ASSERT_TRUE(fields.locate(*body, {}, columns.size()));
      const CompiledPredicate::Verdict verdict = compiled->judge(fields);
      ++verdicts[static_cast<int>(verdict)];
      const Truth truth = compiled->eval(row);
      // Only a True or False verdict is checked against eval; the third verdict claims nothing,
      // but the counters below still require every verdict, that one included, to occur.
      if (verdict == CompiledPredicate::Verdict::True) {
        ASSERT_EQ(truth, Truth::True) << text;
      } else if (verdict == CompiledPredicate::Verdict::False) {
        ASSERT_EQ(truth, Truth::False) << text;
      }
    }
  }
  for (const int n : verdicts) EXPECT_GT(n, 0);
}

TEST(CompiledPredicate, ColumnErrorsAreThoseOfResolvingThePredicate) {
  // Here a is ambiguous between t.a and u.a, so the second text holds both an ambiguous and a
  // missing name, and compiling must report whichever one resolution reports.
  const std::vector<std::string> columns = {"t.a", "u.a", "b"};
  for (const char* text : {"b = 1 AND missing = 2", "(b = 1 OR a > 3) AND missing IS NULL",
                           "b IN (1, 2) OR nope BETWEEN 1 AND 2", "b = 1"}) {
    const Predicate predicate = where(text);
    const auto resolved = resolve_predicate_columns(columns, predicate);
    const Result<CompiledPredicate> compiled = CompiledPredicate::compile(columns, predicate);
    // Both succeed or both fail; on failure the formatted messages must match, and b = 1 is the
    // text where both succeed.
    ASSERT_EQ(compiled.has_value(), resolved.has_value()) << text;
    if (!resolved) {
      EXPECT_EQ(format_error(compiled.error()), format_error(resolved.error())) << text;
    }
  }
}

}  // namespace
}  // namespace zq
