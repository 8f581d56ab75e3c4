/*
 * Pins the parser's behaviour. Each syntax fault has a fixed message and a line and column.
 * Nesting is capped at 128 levels. Numbers keep their text and a class that decides which integer
 * views succeed. Strings are unescaped and checked as UTF-8, and objects keep repeated keys in
 * document order. Nodes carry begin and end positions and stay readable after their document is
 * moved, and json_equal compares structure, number class and decoded values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "json/json_reader.h"

namespace zq {
namespace {

JsonDocument parse_ok(std::string_view text) {
  auto doc = parse_json(text);
  EXPECT_TRUE(doc.has_value()) << text << " -> " << doc.error().to_string();
  if (!doc) return std::move(*parse_json("null"));
  return std::move(*doc);
}

TEST(JsonReader, SyntaxErrorsNameTheFaultAndWhereReadingStopped) {
  struct Case {
    std::string text;
    const char* message;
    uint64_t line;
    uint64_t column;
  };
  const Case cases[] = {
      // Ends of input: the column counts every byte of the last line.
      {"", "EOF while parsing a value", 1, 0},
      {"  \n ", "EOF while parsing a value", 2, 1},
      {"[", "EOF while parsing a list", 1, 1},
      {"[1", "EOF while parsing a list", 1, 2},
      {"[1,", "EOF while parsing a value", 1, 3},
      {"{", "EOF while parsing an object", 1, 1},
      {"{\"a\"", "EOF while parsing an object", 1, 4},
      {"{\"a\":", "EOF while parsing a value", 1, 5},
      {"{\"a\":1", "EOF while parsing an object", 1, 6},
      {"{\"a\":1,", "EOF while parsing a value", 1, 7},
      {"\"abc", "EOF while parsing a string", 1, 4},
      {"\"\\", "EOF while parsing a string", 1, 2},
      {"\"\\u12", "EOF while parsing a string", 1, 5},
      {"\"\\uD800", "EOF while parsing a string", 1, 7},
      {"\"\xc3", "EOF while parsing a string", 1, 2},
      {"tru", "EOF while parsing a value", 1, 3},
      {"-", "EOF while parsing a value", 1, 1},
      {"1.", "EOF while parsing a value", 1, 2},
      {"1e", "EOF while parsing a value", 1, 2},
      {"1e+", "EOF while parsing a value", 1, 3},
      // Structure: the column includes the offending byte.
      {"[1,]", "trailing comma", 1, 4},
      {"{\"a\":1,}", "trailing comma", 1, 8},
      {"[1 2]", "expected `,` or `]`", 1, 4},
      {"[,1]", "expected value", 1, 2},
      {"{\"a\" 1}", "expected `:`", 1, 6},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}`", 1, 8},
      {"{1:2}", "key must be a string", 1, 2},
      {"{\"a\":1,2}", "key must be a string", 1, 8},
      {"x", "expected value", 1, 1},
      {"+1", "expected value", 1, 1},
      {".5", "expected value", 1, 1},
      {"\xef\xbb\xbf{}", "expected value", 1, 1},
      {"trux", "expected ident", 1, 4},
      {"nulL", "expected ident", 1, 4},
      {"[1]x", "trailing characters", 1, 4},
      {"1 x", "trailing characters", 1, 3},
      {"nullnull", "trailing characters", 1, 5},
      {"[1]\n\n  ]", "trailing characters", 3, 3},
      {"{\n  \"a\": 1,\n  \"b\" 2\n}", "expected `:`", 3, 7},
      // Numbers.
      {"01", "invalid number", 1, 2},
      {"-01", "invalid number", 1, 3},
      {"-a", "invalid number", 1, 2},
      {"1.e5", "invalid number", 1, 3},
      {"1ex", "invalid number", 1, 3},
      {"1e400", "number out of range", 1, 5},
      {"[-1.5e999]", "number out of range", 1, 9},
      {std::string(400, '9'), "number out of range", 1, 400},
      // Strings.
      {"\"a\\x\"", "invalid escape", 1, 4},
      {"\"\\u12G4\"", "invalid escape", 1, 6},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape", 1, 7},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape", 1, 13},
      {"\"\\uD800\"", "unexpected end of hex escape", 1, 8},
      {"\"\\uD800\\n\"", "unexpected end of hex escape", 1, 9},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
      {std::string("\"a\0\"", 4),
       "control character (\\u0000-\\u001F) found while parsing a string", 1, 3},
      // A line feed inside a string is the offending byte and starts line 2.
      {"\"ab\ncd\"", "control character (\\u0000-\\u001F) found while parsing a string", 2, 0},
      {"\"\xff\"", "invalid unicode code point", 1, 2},
      {"\"ab\x80\"", "invalid unicode code point", 1, 4},
      {"\"\xc0\x80\"", "invalid unicode code point", 1, 2},          // overlong
      {"\"\xe0\x9f\xbf\"", "invalid unicode code point", 1, 2},      // overlong
      {"\"\xed\xa0\x80\"", "invalid unicode code point", 1, 2},      // surrogate
      {"\"\xf4\x90\x80\x80\"", "invalid unicode code point", 1, 2},  // above U+10FFFF
      {"\"\xc3\x28\"", "invalid unicode code point", 1, 2},          // bad continuation
      {"[\"ok\", \"\xf5\x80\x80\x80\"]", "invalid unicode code point", 1, 9},
  };
  for (const auto& c : cases) {
    auto doc = parse_json(c.text);
    ASSERT_FALSE(doc.has_value()) << c.text;
    EXPECT_EQ(doc.error().message, c.message) << c.text;
    EXPECT_EQ(doc.error().position(), (JsonPosition{c.line, c.column})) << c.text;
  }
}

TEST(JsonReader, ErrorTextCarriesItsPosition) {
  auto doc = parse_json("[1,]");
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().to_string(), "trailing comma at line 1 column 4");
  EXPECT_EQ(format_error(doc.error().to_db_error()),
            "manifest error: trailing comma at line 1 column 4");
  EXPECT_EQ(doc.error().without_position().to_string(), "trailing comma");
  EXPECT_EQ(format_error(doc.error().without_position().to_db_error()),
            "manifest error: trailing comma");
}

// Repeats open levels times, adds inner, then repeats close levels times; the mixed opener adds
// two levels per repeat.
std::string nested(size_t levels, const char* open, const char* inner, const char* close) {
  std::string text;
  for (size_t i = 0; i < levels; ++i) text += open;
  text += inner;
  for (size_t i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(JsonReader, NestingStopsAt128Levels) {
  // 127 levels parse and the 128th opening bracket fails.
  EXPECT_TRUE(parse_json(nested(127, "[", "", "]")));
  EXPECT_TRUE(parse_json(nested(127, "{\"a\":", "1", "}")));
  EXPECT_TRUE(parse_json(nested(63, "[{\"k\":", "[]", "}]")));  // 126 levels plus one

  auto arrays = parse_json(nested(128, "[", "", "]"));
  ASSERT_FALSE(arrays);
  EXPECT_EQ(arrays.error().message, "recursion limit exceeded");
  EXPECT_EQ(arrays.error().position(), (JsonPosition{1, 128}));  // the 128th bracket

  auto objects = parse_json(nested(128, "{\"a\":", "1", "}"));
  ASSERT_FALSE(objects);
  EXPECT_EQ(objects.error().message, "recursion limit exceeded");
  // Each {"a": opener is five bytes, so the 128th brace starts at column 127 * 5 + 1 = 636.
  EXPECT_EQ(objects.error().position(), (JsonPosition{1, 127 * 5 + 1}));

  // Far deeper input is refused the same way, without exhausting the stack.
  auto deep = parse_json(std::string(1'000'000, '['));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

TEST(JsonReader, NumbersAreClassifiedAndKeptAsWritten) {
  struct Case {
    const char* text;
    NumberClass cls;
    std::optional<uint64_t> u64;
    std::optional<int64_t> i64;
    double dbl;
  };
  // The class follows the text. Integers from 0 up to u64 max are Unsigned, including -0.
  // Negatives down to i64 min are Signed, any other integer is BigInteger, and a fraction or
  // exponent makes Float even when the value is integral. The integer views succeed wherever the
  // value fits, e.g. 42 as both u64 and i64, and 2^63 only as u64. 1e-400 underflows to 0.0
  // without an error.
  const Case cases[] = {
      {"0", NumberClass::Unsigned, 0, 0, 0.0},
      {"-0", NumberClass::Unsigned, 0, 0, 0.0},
      {"42", NumberClass::Unsigned, 42, 42, 42.0},
      {"9223372036854775807", NumberClass::Unsigned, INT64_MAX, INT64_MAX, 9223372036854775807.0},
      {"9223372036854775808", NumberClass::Unsigned, uint64_t{1} << 63, std::nullopt,
       9223372036854775808.0},
      {"18446744073709551615", NumberClass::Unsigned, UINT64_MAX, std::nullopt,
       18446744073709551615.0},
      {"18446744073709551616", NumberClass::BigInteger, std::nullopt, std::nullopt,
       18446744073709551616.0},
      {"-1", NumberClass::Signed, std::nullopt, -1, -1.0},
      {"-9223372036854775808", NumberClass::Signed, std::nullopt, INT64_MIN,
       -9223372036854775808.0},
      {"-9223372036854775809", NumberClass::BigInteger, std::nullopt, std::nullopt,
       -9223372036854775809.0},
      {"1e300", NumberClass::Float, std::nullopt, std::nullopt, 1e300},
      {"0.1", NumberClass::Float, std::nullopt, std::nullopt, 0.1},
      {"2.0", NumberClass::Float, std::nullopt, std::nullopt, 2.0},
      {"1E3", NumberClass::Float, std::nullopt, std::nullopt, 1000.0},
      {"-2.5e-3", NumberClass::Float, std::nullopt, std::nullopt, -0.0025},
      {"1e-400", NumberClass::Float, std::nullopt, std::nullopt, 0.0},
      {"1.7976931348623157e308", NumberClass::Float, std::nullopt, std::nullopt,
       1.7976931348623157e308},
      {"4.9e-324", NumberClass::Float, std::nullopt, std::nullopt, 4.9e-324},
      // Correctly rounded: the halfway case between two doubles rounds to even.
      {"9007199254740993", NumberClass::Unsigned, 9007199254740993u, 9007199254740993,
       9007199254740992.0},
      {"9007199254740993.0", NumberClass::Float, std::nullopt, std::nullopt, 9007199254740992.0},
      {"0.30000000000000004", NumberClass::Float, std::nullopt, std::nullopt, 0.30000000000000004},
  };
  for (const auto& c : cases) {
    auto doc = parse_ok(c.text);
    JsonNode n = doc.root();
    ASSERT_TRUE(n.is_number()) << c.text;
    EXPECT_EQ(n.number_class(), c.cls) << c.text;
    // number_text is the input spelling, so -0 and 1E3 are kept as written.
    EXPECT_EQ(n.number_text(), c.text);
    EXPECT_EQ(n.as_u64(), c.u64) << c.text;
    EXPECT_EQ(n.as_i64(), c.i64) << c.text;
    EXPECT_EQ(n.as_double(), c.dbl) << c.text;
  }
  // -1e-400 underflows to negative zero, a sign the equality check above cannot see.
  EXPECT_TRUE(std::signbit(parse_ok("-1e-400").root().as_double()));
}

TEST(JsonReader, IntegersUpTo39DigitsAreExactAsI128) {
  struct Case {
    const char* text;
    std::optional<i128> value;
  };
  // as_i128 is exact over the whole i128 range and empty beyond it or for any Float. The 38 nines
  // value comes from parse_i128 rather than a literal, and 39 nines exceed the range.
  const Case cases[] = {
      {"170141183460469231731687303715884105727", kI128Max},
      {"-170141183460469231731687303715884105728", kI128Min},
      {"170141183460469231731687303715884105728", std::nullopt},
      {"-170141183460469231731687303715884105729", std::nullopt},
      {"99999999999999999999999999999999999999",
       *parse_i128("99999999999999999999999999999999999999")},
      {"999999999999999999999999999999999999999", std::nullopt},
      {"18446744073709551616", static_cast<i128>(1) << 64},
      {"-9223372036854775808", static_cast<i128>(INT64_MIN)},
      {"12", 12},
      {"1.0", std::nullopt},  // a float is never an integer
      {"1e2", std::nullopt},
  };
  for (const auto& c : cases) {
    auto doc = parse_ok(c.text);
    EXPECT_TRUE(doc.root().as_i128() == c.value) << c.text;
  }
  // A 39-digit number keeps its full text.
  EXPECT_EQ(parse_ok("123456789012345678901234567890123456789").root().number_text(),
            "123456789012345678901234567890123456789");
}

TEST(JsonReader, FloatsRoundOnceFromTheText) {
  // Just above the midpoint between 1 and the next float: rounding through a double would land
  // exactly on the midpoint and go down to 1.
  auto doc = parse_ok("[1.000000059604644775390625000001, 0.1, 3.5e38, -3.5e38, 1e-50, 16777217]");
  JsonNode a = doc.root();
  // 0x1p-23f is one step above 1.0f, the float the text is just past the midpoint toward.
  EXPECT_EQ(a.at(0).as_float(), 1.0f + 0x1p-23f);
  EXPECT_EQ(a.at(1).as_float(), 0.1f);
  // Values beyond float range become signed infinity, and 1e-50 becomes zero.
  EXPECT_EQ(a.at(2).as_float(), INFINITY);
  EXPECT_EQ(a.at(3).as_float(), -INFINITY);
  EXPECT_EQ(a.at(4).as_float(), 0.0f);
  // 16777217 lies halfway between two floats and rounds to the even one, 16777216.
  EXPECT_EQ(a.at(5).as_float(), 16777216.0f);
}

TEST(JsonReader, StringsAreUnescaped) {
  struct Case {
    std::string text;
    std::string value;
  };
  const Case cases[] = {
      {R"("plain")", "plain"},
      {R"("")", ""},
      {R"("q\"b\\s\/")", "q\"b\\s/"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00!")", "\xf0\x9f\x98\x80!"},
      {R"("\u0000")", std::string("\0", 1)},
      {"\"h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \x7f\"",
       "h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \x7f"},
  };
  for (const auto& c : cases) {
    auto doc = parse_ok(c.text);
    ASSERT_TRUE(doc.root().is_string()) << c.text;
    EXPECT_EQ(doc.root().as_string(), c.value) << c.text;
  }
}

TEST(JsonReader, ObjectsKeepEveryMemberInDocumentOrder) {
  // The repeated key b and the empty key are both kept as separate members.
  auto doc = parse_ok(R"( {"b": 1, "a": [true, false, null], "b": "x", "": {}} )");
  JsonNode o = doc.root();
  ASSERT_TRUE(o.is_object());
  ASSERT_EQ(o.size(), 4u);
  EXPECT_EQ(o.key(0).as_string(), "b");
  EXPECT_EQ(o.key(1).as_string(), "a");
  EXPECT_EQ(o.key(2).as_string(), "b");
  EXPECT_EQ(o.key(3).as_string(), "");
  EXPECT_EQ(o.value(0).as_u64(), 1u);
  EXPECT_EQ(o.value(2).as_string(), "x");
  JsonNode a = o.value(1);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_TRUE(a.at(0).as_bool());
  EXPECT_FALSE(a.at(1).as_bool());
  EXPECT_TRUE(a.at(2).is_null());
  EXPECT_TRUE(o.value(3).is_object());
  EXPECT_EQ(o.value(3).size(), 0u);
  // find gives the first of repeated keys.
  ASSERT_TRUE(o.find("b"));
  EXPECT_EQ(o.find("b")->as_u64(), 1u);
  EXPECT_FALSE(o.find("c"));
}

TEST(JsonReader, NodesKnowWhereTheyBeginAndEnd) {
  auto doc = parse_ok("{\n  \"key\": [10, \"s\"],\n  \"n\": null\n}");
  JsonNode o = doc.root();
  EXPECT_EQ(o.begin_position(), (JsonPosition{1, 1}));
  EXPECT_EQ(o.end_position(), (JsonPosition{4, 1}));
  EXPECT_EQ(o.key(0).begin_position(), (JsonPosition{2, 3}));
  EXPECT_EQ(o.key(0).end_position(), (JsonPosition{2, 7}));
  JsonNode a = o.value(0);
  EXPECT_EQ(a.begin_position(), (JsonPosition{2, 10}));
  EXPECT_EQ(a.end_position(), (JsonPosition{2, 18}));
  EXPECT_EQ(a.at(0).end_position(), (JsonPosition{2, 12}));
  EXPECT_EQ(a.at(1).begin_position(), (JsonPosition{2, 15}));
  EXPECT_EQ(a.at(1).end_position(), (JsonPosition{2, 17}));
  EXPECT_EQ(o.value(1).end_position(), (JsonPosition{3, 11}));
}

// before is taken from parsed and used after the move; it is expected to read the same data as
// moved.root().
TEST(JsonReader, DocumentSurvivesBeingMoved) {
  auto parsed = parse_json(R"({"k":["v",1]})");
  ASSERT_TRUE(parsed);
  JsonNode before = parsed->root();
  JsonDocument moved = std::move(*parsed);
  EXPECT_EQ(before.value(0).at(0).as_string(), "v");
  EXPECT_TRUE(json_equal(before, moved.root()));
}

// Form feed, vertical tab and a NUL byte are each refused next to a value.
TEST(JsonReader, WhitespaceIsOnlySpaceTabLineFeedAndCarriageReturn) {
  EXPECT_TRUE(parse_json(" \t\r\n[ 1 ,\t2 ]\r\n "));
  EXPECT_FALSE(parse_json("\f1"));
  EXPECT_FALSE(parse_json("1\v"));
  EXPECT_FALSE(parse_json(std::string("1\0", 2)));
}

TEST(JsonReader, EqualityComparesStructureAndValues) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  // Spelling is ignored within a class, as 2.5 against 2.50 and 0.1 against 1e-1, but integer 1
  // differs from float 1.0. Escapes compare by their decoded text. Objects compare members in
  // order and by count, so reordered or repeated keys differ.
  const Case cases[] = {
      {R"({"a":[1,2.5,"x",null,true]})", "{ \"a\" : [ 1 , 2.50 , \"\\u0078\" , null , true ] }",
       true},
      {"[1]", "[1.0]", false},
      {"[0.1]", "[1e-1]", true},
      {R"({"a":1,"b":2})", R"({"b":2,"a":1})", false},
      {R"({"a":1})", R"({"a":1,"a":1})", false},
      {"18446744073709551616", "18446744073709551616", true},
      {"[[]]", "[{}]", false},
  };
  for (const auto& c : cases) {
    auto a = parse_ok(c.a);
    auto b = parse_ok(c.b);
    EXPECT_EQ(json_equal(a.root(), b.root()), c.equal) << c.a << " vs " << c.b;
  }
}

}  // namespace
}  // namespace zq
