/*
 * Checks the JSON form of Value in both directions. The writer puts each variant in an object
 * keyed by its name, except Null, which becomes the bare string "Null". The reader takes that form
 * back, with whitespace and an object form of Null, and refuses every other shape with an error
 * text that ends in a line and column. to_json and from_json wrap the writer, and the
 * parse-then-deserialize pair, so each case is a single call. The last test shows that the value
 * object itself takes one level of the parser's nesting limit.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/json_reader.h"
#include "storage/value_json.h"

namespace zq {
namespace {

// A fresh JsonWriter per call, so each case's output starts empty and holds only that value.
std::string to_json(const Value& v) {
  JsonWriter w;
  serialize_value(v, w);
  return w.take();
}

// Parse errors return through json_fail before deserialize_value runs, so a case sees the error of
// whichever stage failed first, each carrying its position.
JsonResult<Value> from_json(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc) return json_fail(doc.error());
  return deserialize_value(doc->root());
}

TEST(ValueJson, WritesTheExternallyTaggedFormAndReadsItBack) {
  struct Case {
    Value value;
    std::string json;
  };
  const Case cases[] = {
      {Value::null(), R"("Null")"},
      {Value::integer(5), R"({"Int":5})"},
      {Value::integer(INT64_MIN), R"({"Int":-9223372036854775808})"},
      {Value::integer(INT64_MAX), R"({"Int":9223372036854775807})"},
      {Value::decimal(1500000), R"({"Decimal":1500000})"},
      {Value::decimal(-1), R"({"Decimal":-1})"},
      {Value::decimal(kI128Max), R"({"Decimal":170141183460469231731687303715884105727})"},
      {Value::decimal(kI128Min), R"({"Decimal":-170141183460469231731687303715884105728})"},
      {Value::text(""), R"({"Text":""})"},
      {Value::text("a\"b\\c\n\x01\xc3\xa9"), "{\"Text\":\"a\\\"b\\\\c\\n\\u0001\xc3\xa9\"}"},
      {Value::text(std::string("\0", 1)), R"({"Text":"\u0000"})"},
      {Value::blob({}), R"({"Blob":[]})"},
      {Value::blob({0, 1, 2, 255}), R"({"Blob":[0,1,2,255]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json(c.value), c.json);
    auto back = from_json(c.json);
    // ASSERT rather than EXPECT, because *back would not hold a value after a failed read.
    ASSERT_TRUE(back) << c.json << ": " << back.error().to_string();
    EXPECT_EQ(*back, c.value) << c.json;
  }
}

// Reading is looser than writing: the writer never emits {"Null":null}, yet the reader takes it.
// The decimal 18446744073709551616 (2^64) shows that Decimal reads past the u64 range.
TEST(ValueJson, ReadingAcceptsWhitespaceAndTheObjectFormOfNull) {
  struct Case {
    const char* json;
    Value value;
  };
  const Case cases[] = {
      {R"({"Null":null})", Value::null()},
      {" { \"Null\" : null } ", Value::null()},
      {"{\n \"Int\" :\t-7 }", Value::integer(-7)},
      {R"({"Decimal":0})", Value::decimal(0)},
      {R"({"Decimal":18446744073709551616})", Value::decimal(static_cast<i128>(1) << 64)},
      {R"({"Text":"\u00e9"})", Value::text("\xc3\xa9")},
      {R"({"Blob":[ 7 , 8 ]})", Value::blob({7, 8})},
  };
  for (const auto& c : cases) {
    auto v = from_json(c.json);
    ASSERT_TRUE(v) << c.json << ": " << v.error().to_string();
    EXPECT_EQ(*v, c.value) << c.json;
  }
}

// Variant names are case-sensitive, and only Null may appear without a payload. Int takes exactly
// the signed 64-bit range, and Decimal the 128-bit one. Floats are refused even when integral (1e3
// is reported as 1000.0), and Blob elements must lie in 0..255. An object with a second key, or no
// key, fails like a non-object root.
TEST(ValueJson, ReadingRefusesEverythingElseWithThePosition) {
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {R"("Int")", "invalid type: unit variant, expected newtype variant at line 1 column 5"},
      {R"("Blob")", "invalid type: unit variant, expected newtype variant at line 1 column 6"},
      {R"("null")",
       "unknown variant `null`, expected one of `Null`, `Int`, `Decimal`, `Text`, `Blob` at line 1 "
       "column 6"},
      {R"({"int":5})",
       "unknown variant `int`, expected one of `Null`, `Int`, `Decimal`, `Text`, `Blob` at line 1 "
       "column 6"},
      {R"({"Int":9223372036854775808})", "number out of range at line 1 column 26"},
      {R"({"Int":-9223372036854775809})", "number out of range at line 1 column 27"},
      {R"({"Int":1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 10"},
      {R"({"Int":"5"})", R"(invalid type: string "5", expected i64 at line 1 column 10)"},
      {R"({"Decimal":170141183460469231731687303715884105728})",
       "number out of range at line 1 column 50"},
      {R"({"Decimal":1e3})",
       "invalid type: floating point `1000.0`, expected i128 at line 1 column 14"},
      {R"({"Decimal":null})", "invalid type: unit value, expected i128 at line 1 column 15"},
      {R"({"Text":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
      {R"({"Blob":"ab"})", R"(invalid type: string "ab", expected a sequence at line 1 column 12)"},
      {R"({"Blob":[1,256]})", "invalid value: integer `256`, expected u8 at line 1 column 14"},
      {R"({"Blob":[-1]})", "invalid value: integer `-1`, expected u8 at line 1 column 11"},
      {R"({"Null":0})", "invalid type: integer `0`, expected unit at line 1 column 9"},
      {R"({"Int":1,"Text":"a"})", "expected value at line 1 column 8"},
      {R"({})", "expected value at line 1 column 2"},
      {R"(5)", "expected value at line 1 column 1"},
      {R"( [1])", "expected value at line 1 column 2"},
      {R"(null)", "expected value at line 1 column 1"},
      {R"({"Decimal":1e400})", "number out of range at line 1 column 16"},
  };
  for (const auto& c : cases) {
    auto v = from_json(c.json);
    ASSERT_FALSE(v) << c.json;
    EXPECT_EQ(v.error().to_string(), c.error) << c.json;
  }
}

// Wraps the value object in `arrays` levels of brackets. 126 levels still parse and 127 do not, so
// the object counts as one more level.
TEST(ValueJson, TheValueObjectCountsAgainstTheNestingLimit) {
  auto wrapped = [](size_t arrays) {
    return std::string(arrays, '[') + R"({"Int":1})" + std::string(arrays, ']');
  };
  auto at_limit = parse_json(wrapped(126));
  ASSERT_TRUE(at_limit);
  JsonNode n = at_limit->root();
  while (n.is_array()) n = n.at(0);
  EXPECT_EQ(*deserialize_value(n), Value::integer(1));

  auto beyond = parse_json(wrapped(127));
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error().message, "recursion limit exceeded");
}

}  // namespace
}  // namespace zq
