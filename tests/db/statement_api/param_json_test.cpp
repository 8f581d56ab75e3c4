// JSON parameters: one value to a Value, the parameter arrays of zq_query_params and
// zq_stmt_execute with their prefixed messages, and the batches of zq_execute_many with their
// Manifest / Query errors.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "db/statement_api/param_json.h"
#include "support/error_text.h"

namespace zq {
namespace {

using Values = std::vector<Value>;

// Builds a decimal from a count of millionths, so dec(1500000) is 1.5 and dec(1) is 0.000001, the
// smallest step the float cases below round to.
Value dec(i128 millionths) {
  return Value::decimal(millionths);
}

// "ok" cases give their values, the others the exact message.
struct ParamCase {
  // Passed to the parser byte for byte, so any spaces around the array are part of what is tested.
  const char* json;
  Values values;
  // Left null for a case that must succeed and yield `values`; otherwise the full expected error,
  // export prefix included.
  const char* message = nullptr;
};

TEST(ParamJson, ConvertsEachKindOfValue) {
  // One whole unit in millionths, so dec(2 * k) is 2.0 and dec(1000 * k) is 1000.0.
  const i128 k = 1000000;
  // Rounding examples: 0.0000025 scales to 2.5 and rounds to 3, -0.0000005 to -1, and 0.0000004 to
  // 0. 1.6e32 is accepted while 1.7e32 is refused with either sign. Integer text between INT64_MAX
  // and the unsigned 64-bit maximum is refused, but 2^64 and values below INT64_MIN are read as
  // floats and become decimals. -0 stays an integer 0, and -0.0 becomes a decimal 0.
  const ParamCase cases[] = {
      {"[]", {}},
      {" [true, false, null] ", {Value::integer(1), Value::integer(0), Value()}},
      {R"(["", "a\u0000b", "caf\u00e9"])",
       {Value::text(""), Value::text(std::string("a\0b", 3)), Value::text("caf\xc3\xa9")}},
      {"[0, -0, 42, -7]",
       {Value::integer(0), Value::integer(0), Value::integer(42), Value::integer(-7)}},
      {"[9223372036854775807]", {Value::integer(INT64_MAX)}},
      {"[-9223372036854775808]", {Value::integer(INT64_MIN)}},
      // Integers beyond both 64-bit ranges are read as floats.
      {"[18446744073709551616]", {dec(static_cast<i128>(18446744073709551616.0 * 1e6))}},
      {"[-9223372036854775809]", {dec(-static_cast<i128>(9223372036854775808.0) * k)}},
      // Floats become decimals, never integers, rounded half away from zero.
      {"[1.5, 2.0, 1e3, 0.1]", {dec(1500000), dec(2 * k), dec(1000 * k), dec(100000)}},
      {"[0.0000005, 0.0000025, -0.0000005, 0.0000004]", {dec(1), dec(3), dec(-1), dec(0)}},
      {"[-1.25, 1E-6, 0.0, -0.0]", {dec(-1250000), dec(1), dec(0), dec(0)}},
      {"[1.6e32]", {dec(static_cast<i128>(1.6e38))}},
      {"[9223372036854775808]", {}, "zq_query_params: integer parameter exceeds the i64 range"},
      {"[18446744073709551615]", {}, "zq_query_params: integer parameter exceeds the i64 range"},
      {"[1e300]", {}, "zq_query_params: numeric parameter out of range"},
      {"[1.7e32]", {}, "zq_query_params: numeric parameter out of range"},
      {"[-1.7e32]", {}, "zq_query_params: numeric parameter out of range"},
      {"[[1]]", {}, "zq_query_params: array and object parameters are not supported"},
      {"[{}]", {}, "zq_query_params: array and object parameters are not supported"},
      // The first bad element wins.
      {"[1, 1e300, {}]", {}, "zq_query_params: numeric parameter out of range"},
      {"[{}, 1e300]", {}, "zq_query_params: array and object parameters are not supported"},
      {"{}", {}, "zq_query_params: params must be a JSON array"},
      {"5", {}, "zq_query_params: params must be a JSON array"},
      {"\"[1]\"", {}, "zq_query_params: params must be a JSON array"},
      {"null", {}, "zq_query_params: params must be a JSON array"},
      {"[1, 2",
       {},
       "zq_query_params: invalid params JSON: EOF while parsing a list at line 1 column 5"},
      {"",
       {},
       "zq_query_params: invalid params JSON: EOF while parsing a value at line 1 column 0"},
      {"[1] x", {}, "zq_query_params: invalid params JSON: trailing characters at line 1 column 5"},
      {"[NaN]", {}, "zq_query_params: invalid params JSON: expected value at line 1 column 2"},
      {"[1e400]",
       {},
       "zq_query_params: invalid params JSON: number out of range at line 1 column 6"},
  };
  for (const ParamCase& c : cases) {
    // Tags any failure inside this iteration with the case's JSON so a failing row in the table
    // can be found.
    SCOPED_TRACE(c.json);
    auto got = parse_params_json("zq_query_params", c.json);
    if (c.message == nullptr) {
      // On an unexpected failure this prints the parser's message and stops the whole test, not
      // just this case.
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, c.values);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.message);
    }
  }
}

// The first argument only sets the message prefix; the same object element is refused here as
// under zq_query_params.
TEST(ParamJson, MessagesNameTheExportTheyCameThrough) {
  auto got = parse_params_json("zq_stmt_execute", "[1, {\"a\": 1}]");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "zq_stmt_execute: array and object parameters are not supported");
}

TEST(ParamJson, FloatRoundingMatchesBinary64Products) {
  // The product is computed in binary64 before rounding, so the result follows the double.
  auto got = parse_params_json("zq_query_params", "[123456.7890125, -0.5e-6, 2.5e-6]");
  ASSERT_TRUE(got.has_value()) << got.error();
  // The expected value is built with llround of the same double product, so it holds whichever
  // side of .5 the binary64 product of 123456.7890125 and 1e6 lands on.
  EXPECT_EQ(*got, (Values{dec(std::llround(123456.7890125 * 1e6)), dec(-1), dec(3)}));
}

// Expected parameter lists, one per batch row; `error` is compared with error_text, which carries
// the category prefix.
struct BatchCase {
  const char* json;
  std::vector<Values> rows;
  const char* error = nullptr;  // display text
};

// Problems with the batch's shape come back as manifest errors with a line and column. Element
// conversion errors come back as query parse errors, without a position or export name. In
// "[[1e300], 5]" the 5 is reported and the out-of-range float never is.
TEST(ParamJson, BatchesAreArraysOfParameterArrays) {
  const BatchCase cases[] = {
      {"[]", {}},
      {"[[]]", {Values{}}},
      {R"([[1, "a"], [null], [2.5, true, false]])",
       {Values{Value::integer(1), Value::text("a")}, Values{Value()},
        Values{dec(2500000), Value::integer(1), Value::integer(0)}}},
      {"[1]",
       {},
       "manifest error: invalid type: integer `1`, expected a sequence at line 1 column 2"},
      {"[[1], \"x\"]",
       {},
       "manifest error: invalid type: string \"x\", expected a sequence at line 1 column 9"},
      {"{}", {}, "manifest error: invalid type: map, expected a sequence at line 1 column 2"},
      {"[[1]", {}, "manifest error: EOF while parsing a list at line 1 column 4"},
      // The shape of the whole batch is checked before any element is converted.
      {"[[1e300], 5]",
       {},
       "manifest error: invalid type: integer `5`, expected a sequence at line 1 column 11"},
      {"[[1], [1e300]]", {}, "query parse error: numeric parameter out of range"},
      {"[[9223372036854775808]]", {}, "query parse error: integer parameter exceeds the i64 range"},
      {"[[1, [2]]]", {}, "query parse error: array and object parameters are not supported"},
  };
  for (const BatchCase& c : cases) {
    SCOPED_TRACE(c.json);
    auto got = convert_batch_params(c.json);
    if (c.error == nullptr) {
      ASSERT_TRUE(got.has_value()) << testing::error_text(got);
      EXPECT_EQ(*got, c.rows);
    } else {
      // Only the text is compared here, so a case that wrongly succeeds shows up as a mismatch on
      // the success text.
      EXPECT_EQ(testing::error_text(got), c.error);
    }
  }
}

}  // namespace
}  // namespace zq
