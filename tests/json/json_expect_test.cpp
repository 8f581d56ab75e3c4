/*
 * Tests the typed layer over the parsed JSON tree. describe_json_value names the value met in
 * error messages. expected_names, unknown_variant and unknown_field format lists of accepted
 * names. The scalar readers reject wrong types and out-of-range numbers with an error placed at
 * the value's end. read_record feeds a per-field callback from either an object or an array
 * according to a RecordShape; the tests pin missing, duplicate, unknown, length and trailing
 * faults with their positions, then check FieldTracker alone and the conversion of errors to
 * DbError.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "json/json_expect.h"
#include "json/json_reader.h"

namespace zq {
namespace {

// Parses text that must be valid; on failure it records a test failure and returns a null
// document, so the caller keeps running without touching an empty result.
JsonDocument parse_ok(std::string_view text) {
  auto doc = parse_json(text);
  EXPECT_TRUE(doc.has_value()) << text << " -> " << doc.error().to_string();
  if (!doc) return std::move(*parse_json("null"));
  return std::move(*doc);
}

TEST(JsonExpect, DescribesTheValueMet) {
  struct Case {
    const char* json;
    const char* description;
  };
  const Case cases[] = {
      {R"("abc")", R"(string "abc")"},
      {R"("q\"b\\n\n\t\u0001")", R"(string "q\"b\\n\n\t\u{1}")"},
      {"5", "integer `5`"},
      {"-1", "integer `-1`"},
      {"-0", "integer `0`"},
      {"5.0", "floating point `5.0`"},
      {"1.5", "floating point `1.5`"},
      {"1e300", "floating point `1e300`"},
      {"18446744073709551616", "floating point `1.8446744073709552e19`"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"null", "unit value"},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    auto doc = parse_ok(c.json);
    EXPECT_EQ(describe_json_value(doc.root()), c.description) << c.json;
  }
}

TEST(JsonExpect, ListsExpectedNamesAsCallersQuoteThem) {
  const std::string_view one[] = {"sql"};
  const std::string_view two[] = {"sql", "params"};
  const std::string_view three[] = {"hybrid", "full_text", "vector"};
  // One name stands alone, two are joined by "or", and three or more become "one of" a comma list.
  EXPECT_EQ(expected_names(one), "`sql`");
  EXPECT_EQ(expected_names(two), "`sql` or `params`");
  EXPECT_EQ(expected_names(three), "one of `hybrid`, `full_text`, `vector`");
  // A position is appended as "at line L column C"; the empty position below adds nothing.
  EXPECT_EQ(unknown_variant("FullText", three, {1, 20}).to_string(),
            "unknown variant `FullText`, expected one of `hybrid`, `full_text`, `vector` at line 1 "
            "column 20");
  EXPECT_EQ(unknown_field("x", two, {}).to_string(),
            "unknown field `x`, expected `sql` or `params`");
  // An empty name list gives "there are no fields" instead of an empty expected list.
  EXPECT_EQ(unknown_field("x", {}, {}).to_string(), "unknown field `x`, there are no fields");
}

TEST(JsonExpect, ScalarReadersRefuseWrongTypesAndRanges) {
  struct Case {
    const char* json;
    const char* reader;
    const char* message;  // nullptr: accepted
  };
  // Range faults follow the target type: 65536 is an integer too big for u16, so it is an invalid
  // value. A number past u64 or below i64 is already classed floating point, so it is an invalid
  // type. i128 takes 39 digits, and one past its maximum is refused as number out of range. bool
  // and string expect "a boolean" and "a string".
  const Case cases[] = {
      {"5", "u64", nullptr},
      {"18446744073709551615", "u64", nullptr},
      {"-1", "u64", "invalid value: integer `-1`, expected u64"},
      {"5.0", "u64", "invalid type: floating point `5.0`, expected u64"},
      {"18446744073709551616", "u64",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {"null", "u64", "invalid type: unit value, expected u64"},
      {R"("5")", "u64", R"(invalid type: string "5", expected u64)"},
      {"65535", "u16", nullptr},
      {"65536", "u16", "invalid value: integer `65536`, expected u16"},
      {"255", "u8", nullptr},
      {"256", "u8", "invalid value: integer `256`, expected u8"},
      {"-9223372036854775808", "i64", nullptr},
      {"9223372036854775808", "i64", "invalid value: integer `9223372036854775808`, expected i64"},
      {"-9223372036854775809", "i64",
       "invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {"1e2", "i64", "invalid type: floating point `100.0`, expected i64"},
      {"-170141183460469231731687303715884105728", "i128", nullptr},
      {"170141183460469231731687303715884105728", "i128", "number out of range"},
      {"1.5", "i128", "invalid type: floating point `1.5`, expected i128"},
      {"3", "f64", nullptr},
      {"1e300", "f64", nullptr},
      {"[]", "f64", "invalid type: sequence, expected f64"},
      {"1e300", "f32", nullptr},
      {"{}", "f32", "invalid type: map, expected f32"},
      {"true", "bool", nullptr},
      {"1", "bool", "invalid type: integer `1`, expected a boolean"},
      {R"("s")", "string", nullptr},
      {"null", "string", "invalid type: unit value, expected a string"},
  };
  for (const auto& c : cases) {
    auto doc = parse_ok(c.json);
    JsonNode n = doc.root();
    std::string reader = c.reader;
    // Each reader's value is mapped away so all nine readers fit one void result; only success or
    // the error is compared.
    tl::expected<void, JsonError> r;
    if (reader == "u64") r = read_u64(n).map([](auto) {});
    if (reader == "u16") r = read_u16(n).map([](auto) {});
    if (reader == "u8") r = read_u8(n).map([](auto) {});
    if (reader == "i64") r = read_i64(n).map([](auto) {});
    if (reader == "i128") r = read_i128(n).map([](auto) {});
    if (reader == "f64") r = read_f64(n).map([](auto) {});
    if (reader == "f32") r = read_f32(n).map([](auto) {});
    if (reader == "bool") r = read_bool(n).map([](auto) {});
    if (reader == "string") r = read_string(n).map([](auto) {});
    if (c.message == nullptr) {
      EXPECT_TRUE(r) << c.json << " as " << reader << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.json << " as " << reader;
      EXPECT_EQ(r.error().message, c.message);
      // Every scalar fault is placed at the end position of the node that was read.
      EXPECT_EQ(r.error().position(), n.end_position());
    }
  }
  EXPECT_EQ(*read_u64(parse_ok("42").root()), 42u);
  EXPECT_EQ(*read_i128(parse_ok("-170141183460469231731687303715884105728").root()), kI128Min);
  // An f32 out of range becomes infinity rather than an error.
  EXPECT_EQ(*read_f32(parse_ok("1e300").root()), INFINITY);
}

// A record shaped like the catalog's BinIndexDesc with one optional member added.
constexpr std::string_view kFields[] = {"column", "offset", "len", "note"};
// The mask 0b0111 marks the first three names required, so note may be left out.
const RecordShape kShape{"struct Desc", kFields, 0b0111, 0, false};

struct Desc {
  std::string column;
  uint64_t offset = 0;
  uint64_t len = 0;
  std::optional<std::string> note;
};

// Parses text and reads one Desc. read_record calls the lambda with the kFields index of each
// member it accepts, and the lambda stores the value or returns the first reader error. The
// default case is note, where null leaves it empty.
JsonResult<Desc> read_desc(std::string_view text, const RecordShape& shape = kShape) {
  auto doc = parse_json(text);
  if (!doc) return json_fail(doc.error());
  Desc d;
  ZQ_JSON_TRY(
      read_record(doc->root(), shape, [&](size_t field, const JsonNode& v) -> JsonResult<void> {
        switch (field) {
          case 0: {
            ZQ_JSON_ASSIGN_OR_RETURN(d.column, read_string(v));
            return {};
          }
          case 1: {
            ZQ_JSON_ASSIGN_OR_RETURN(d.offset, read_u64(v));
            return {};
          }
          case 2: {
            ZQ_JSON_ASSIGN_OR_RETURN(d.len, read_u64(v));
            return {};
          }
          default: {
            if (v.is_null()) return {};
            ZQ_JSON_ASSIGN_OR_RETURN(d.note, read_string(v));
            return {};
          }
        }
      }));
  return d;
}

TEST(JsonExpect, RecordsReadFromObjectsOrArrays) {
  // The unknown key comment is skipped with its nested value, keys may come in any order, and the
  // absent note stays empty.
  auto a = read_desc(R"({"len":3,"comment":[1,{"x":2}],"column":"c","offset":7})");
  ASSERT_TRUE(a) << a.error().to_string();
  EXPECT_EQ(a->column, "c");
  EXPECT_EQ(a->offset, 7u);
  EXPECT_EQ(a->len, 3u);
  EXPECT_FALSE(a->note);

  // In array form members are taken by position, and three elements leave note out.
  auto b = read_desc(R"(["c", 7, 3])");
  ASSERT_TRUE(b) << b.error().to_string();
  EXPECT_EQ(b->column, "c");
  EXPECT_EQ(b->len, 3u);

  auto c = read_desc(R"(["c", 7, 3, "n"])");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->note, "n");
}

TEST(JsonExpect, RecordFailuresNameTheFieldAndPlace) {
  struct Case {
    const char* json;
    bool deny_unknown;
    const char* error;
  };
  // Each position is where reading stopped. A missing field points at the closing brace, column 25
  // of the 25-byte first object. A duplicate or unknown key points at that key's closing quote,
  // e.g. the second "offset" spans columns 26 to 33. A short array points at its closing bracket.
  // An extra fifth element is trailing characters at its first byte, column 19. A bad value points
  // at its last byte.
  const Case cases[] = {
      {R"({"column":"c","offset":7})", false, "missing field `len` at line 1 column 25"},
      {R"({"len":1})", false, "missing field `column` at line 1 column 9"},
      {R"({"column":"c","offset":7,"offset":8,"len":1})", false,
       "duplicate field `offset` at line 1 column 33"},
      // Fields are taken in document order: the first fault wins.
      {R"({"offset":"x","offset":8})", false,
       R"(invalid type: string "x", expected u64 at line 1 column 13)"},
      {R"({"column":"c","x":1,"offset":7,"len":1})", true,
       "unknown field `x`, expected one of `column`, `offset`, `len`, `note` at line 1 column 17"},
      {R"(["c"])", false,
       "invalid length 1, expected struct Desc with 4 elements at line 1 column 5"},
      {R"([])", false, "invalid length 0, expected struct Desc with 4 elements at line 1 column 2"},
      {R"(["c", 7, 3, null, 5])", false, "trailing characters at line 1 column 19"},
      {R"(["c", 7, 3, null,
  [5]])",
       false, "trailing characters at line 2 column 3"},
      {R"("c")", false, R"(invalid type: string "c", expected struct Desc at line 1 column 3)"},
      {"null", false, "invalid type: unit value, expected struct Desc at line 1 column 4"},
      {R"({"column":"c","offset":-7,"len":1})", false,
       "invalid value: integer `-7`, expected u64 at line 1 column 25"},
  };
  for (const auto& c : cases) {
    RecordShape shape = kShape;
    // A copy of kShape is changed per case, so the shared shape stays as declared.
    shape.deny_unknown = c.deny_unknown;
    auto r = read_desc(c.json, shape);
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error().to_string(), c.error) << c.json;
  }
}

TEST(JsonExpect, ArrayFormCanRequireMembersTheObjectFormMayOmit) {
  // Like TableMeta's first_page and tail_id: optional by key, required by position.
  RecordShape shape = kShape;
  // Bit 3 is note: required when the record is an array, yet still optional by key.
  shape.required_in_array = 0b1000;
  EXPECT_TRUE(read_desc(R"({"column":"c","offset":7,"len":3})", shape));
  auto r = read_desc(R"(["c", 7, 3])", shape);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid length 3, expected struct Desc with 4 elements");
}

// The caller walks the keys itself and skips a tag key before accept. accept returns the kFields
// index, 2 for len. finish reports the first unseen required field in declaration order, column,
// and the empty position adds no suffix.
TEST(JsonExpect, TrackerReportsFirstMissingFieldInDeclarationOrder) {
  auto doc = parse_ok(R"({"len":1,"kind":"x"})");
  JsonNode o = doc.root();
  FieldTracker tracker(kShape);
  for (size_t i = 0; i < o.size(); ++i) {
    if (o.key(i).as_string() == "kind") continue;  // a tag handled by the caller
    auto field = tracker.accept(o.key(i));
    ASSERT_TRUE(field);
    EXPECT_EQ(field->value(), 2u);
  }
  EXPECT_TRUE(tracker.seen(2));
  auto done = tracker.finish(JsonPosition{});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().to_string(), "missing field `column`");
}

// to_db_error keeps the position in a manifest error, while without_position drops it so the text
// fits a query error.
TEST(JsonExpect, ErrorsBecomeManifestErrors) {
  auto r = read_desc(R"({"column":"c","column":"d","offset":1,"len":2})");
  ASSERT_FALSE(r);
  EXPECT_EQ(format_error(r.error().to_db_error()),
            "manifest error: duplicate field `column` at line 1 column 22");
  EXPECT_EQ(format_error(DbError::query(r.error().without_position().to_string())),
            "query parse error: duplicate field `column`");
}

}  // namespace
}  // namespace zq
