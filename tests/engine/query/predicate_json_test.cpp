/*
 * Tests the JSON form of predicate trees: the writer's exact output, a write-then-read round trip,
 * the shapes and errors the reader accepts, and its nesting limit. Predicates come from parsing a
 * DELETE ... WHERE text and are written with serialize_predicate into a JsonWriter. They are read
 * back by parsing the text into a JsonDocument and passing a node to deserialize_predicate.
 */
#include "engine/query/predicate_json.h"

#include <gtest/gtest.h>

#include "engine/query/parse_test_util.h"
#include "json/json_reader.h"

namespace zq {
namespace {

using test::describe;
using test::parse_ok;

std::string to_json(const Predicate& p) {
  JsonWriter out;
  serialize_predicate(p, out);
  return out.take();
}

// A failure in either JSON parsing or predicate decoding comes back as the error, so reader tests
// see both kinds of message through one call.
JsonResult<Predicate> from_json(std::string_view text) {
  ZQ_JSON_ASSIGN_OR_RETURN(JsonDocument doc, parse_json(text));
  return deserialize_predicate(doc.root());
}

// Uses the DELETE parser to build predicates from SQL, so every case here also depends on WHERE
// parsing.
Predicate where_of(const std::string& where) {
  Statement s = parse_ok("DELETE FROM t WHERE " + where);
  return s.get_if<Statement::Delete>()->predicate;
}

// Each node is an object whose only key is its variant name. Leaf variants hold named fields, And
// and Or hold a two-element array, values are tagged like {"Int":5}, Null is the bare string
// "Null", and decimals appear scaled by a million.
TEST(PredicateJson, WritesTheExternallyTaggedForm) {
  struct Case {
    const char* where;
    const char* json;
  };
  const Case cases[] = {
      {"a LIKE '%'", R"({"Compare":{"column":"a","op":"Like","value":{"Text":"%"}}})"},
      {"a NOT LIKE 'x\"y'", R"({"Compare":{"column":"a","op":"NotLike","value":{"Text":"x\"y"}}})"},
      {"a NOT BETWEEN 1 AND 2",
       R"({"Between":{"column":"a","low":{"Int":1},"high":{"Int":2},"negated":true}})"},
      {"t.a IN (1.5, NULL)",
       R"({"In":{"column":"t.a","values":[{"Decimal":1500000},"Null"],"negated":false}})"},
      {"a > 5 AND b IS NOT NULL",
       R"({"And":[{"Compare":{"column":"a","op":"Gt","value":{"Int":5}}},{"IsNull":{"column":"b","negated":true}}]})"},
      {"a = -1 OR b <> 2",
       R"({"Or":[{"Compare":{"column":"a","op":"Eq","value":{"Int":-1}}},{"Compare":{"column":"b","op":"Ne","value":{"Int":2}}}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(where_of(c.where)), c.json) << c.where;
  JsonWriter out;
  // Operators written one after another into one writer come out as bare strings separated by
  // commas.
  for (CompareOp op : {CompareOp::Lt, CompareOp::Le, CompareOp::Ge}) serialize_compare_op(op, out);
  EXPECT_EQ(out.take(), R"("Lt","Le","Ge")");
}

TEST(PredicateJson, RoundTripsNodeForNode) {
  // The texts reach the edges: a decimal whose scaled value is the largest i128, the smallest
  // int64, doubled quotes in a string and in an identifier, control characters and multi-byte
  // text.
  const char* wheres[] = {
      "a = 1",
      "a <> 'it''s' OR b < -0.000001 AND c >= 170141183460469231731687303715884.105727",
      "(x IN (1, 'a', NULL, 2.5) OR y NOT IN (-9223372036854775808)) AND z BETWEEN 'a' AND 'b'",
      "q IS NULL AND (r NOT BETWEEN 1 AND 2.5 OR s NOT LIKE '\xC3\xA9%' OR t.u <= 0)",
      "\"we\"\"ird\" = '\t\n\\'",
  };
  for (const char* w : wheres) {
    Predicate p = where_of(w);
    auto back = from_json(to_json(p));
    ASSERT_TRUE(back.has_value()) << w << ": " << back.error().to_string();
    EXPECT_EQ(*back, p) << w;
    EXPECT_EQ(describe(*back), describe(p));
  }
}

TEST(PredicateJson, ReaderAcceptsOtherShapes) {
  struct Case {
    const char* json;
    const char* tree;
  };
  // Fields may come in any order, with unknown ones ignored, or as an array in field order. An
  // operator, and likewise Null, may be a bare string or a one-key object holding null. Whitespace
  // around tokens is allowed.
  const Case cases[] = {
      {R"({"IsNull":{"negated":false,"column":"a","note":1}})", "a IsNull"},
      {R"({"IsNull":["a",true]})", "a IsNotNull"},
      {R"( { "Compare" : [ "a" , {"Eq":null} , "Null" ] } )", "a Eq Null"},
      {R"({"Compare":{"value":{"Int":3},"op":"Ge","column":"b","extra":[1,{"x":2}]}})",
       "b Ge Int(3)"},
      {R"({"In":["a",[],true]})", "a NotIn []"},
      {R"({"Between":{"high":{"Null":null},"low":"Null","negated":false,"column":"c"}})",
       "c Between Null..Null"},
      {R"({"Or":[{"IsNull":["a",false]},{"And":[{"IsNull":["b",true]},{"IsNull":["c",false]}]}]})",
       "Or(a IsNull, And(b IsNotNull, c IsNull))"},
  };
  for (const auto& c : cases) {
    auto p = from_json(c.json);
    ASSERT_TRUE(p.has_value()) << c.json << ": " << p.error().to_string();
    EXPECT_EQ(describe(*p), c.tree) << c.json;
  }
}

// Array forms need exactly as many elements as the variant has fields, and extra elements report
// trailing characters. Names are case-sensitive and a duplicate field is refused. An outer object
// with no key or with a second key fails with expected value.
TEST(PredicateJson, ReaderErrors) {
  struct Case {
    const char* json;
    const char* message;
  };
  const Case cases[] = {
      {R"({"IsNull":["a"]})",
       "invalid length 1, expected struct variant Predicate::IsNull with 2 elements"},
      {R"({"Compare":[]})",
       "invalid length 0, expected struct variant Predicate::Compare with 3 elements"},
      {R"({"In":["a",[]]})",
       "invalid length 2, expected struct variant Predicate::In with 3 elements"},
      {R"({"Between":["a","Null"]})",
       "invalid length 2, expected struct variant Predicate::Between with 4 elements"},
      {R"({"IsNull":["a",true,1]})", "trailing characters"},
      {R"({"IsNull":{"column":"a"}})", "missing field `negated`"},
      {R"({"Compare":{}})", "missing field `column`"},
      {R"({"IsNull":{"column":"a","column":"b","negated":false}})", "duplicate field `column`"},
      {R"({"And":[{"IsNull":["a",true]}]})",
       "invalid length 1, expected tuple variant Predicate::And with 2 elements"},
      {R"({"Or":[]})", "invalid length 0, expected tuple variant Predicate::Or with 2 elements"},
      {R"({"And":[{"IsNull":["a",true]},{"IsNull":["b",true]},{"IsNull":["c",true]}]})",
       "trailing characters"},
      {R"({"And":{"left":1}})", "invalid type: map, expected tuple variant Predicate::And"},
      {R"({"Compare":{"column":"a","op":"eq","value":"Null"}})",
       "unknown variant `eq`, expected one of `Eq`, `Ne`, `Lt`, `Le`, `Gt`, `Ge`, `Like`, "
       "`NotLike`"},
      {R"({"Compare":{"column":"a","op":{"Eq":1},"value":"Null"}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"Compare":{"column":"a","op":5,"value":"Null"}})", "expected value"},
      {R"({"Compare":{"column":"a","op":"Eq","value":"Null"},"Or":[]})", "expected value"},
      {R"({"compare":{}})",
       "unknown variant `compare`, expected one of `Compare`, `In`, `Between`, `IsNull`, `And`, "
       "`Or`"},
      {R"("Compare")", "invalid type: unit variant, expected struct variant"},
      {R"("And")", "invalid type: unit variant, expected tuple variant"},
      {R"("Xor")",
       "unknown variant `Xor`, expected one of `Compare`, `In`, `Between`, `IsNull`, `And`, `Or`"},
      {R"({})", "expected value"},
      {R"([1])", "expected value"},
      {R"({"IsNull":{"column":5,"negated":true}})", "invalid type: integer `5`, expected a string"},
      {R"({"IsNull":{"column":"a","negated":"yes"}})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"In":{"column":"a","values":{"Int":1},"negated":true}})",
       "invalid type: map, expected a sequence"},
      {R"({"Compare":{"column":"a","op":"Eq","value":{"Int":1.5}}})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"IsNull":true})",
       "invalid type: boolean `true`, expected struct variant Predicate::IsNull"},
      {R"({"IsNull":["a",true],})", "trailing comma"},
  };
  for (const auto& c : cases) {
    auto p = from_json(c.json);
    ASSERT_FALSE(p.has_value()) << c.json;
    EXPECT_EQ(p.error().message, c.message) << c.json;
    // Every reader error, whatever its cause, must carry a position in the text.
    EXPECT_TRUE(p.error().has_position()) << c.json;
  }
  // Positions are the reader's: a missing field is reported at the closing brace.
  auto missing = from_json(R"({"IsNull":{"column":"a"}})");
  // Column 24, counting from 1, is the inner object's closing brace.
  EXPECT_EQ(missing.error().to_string(), "missing field `negated` at line 1 column 24");
}

// `levels` nested Ands around `leaf`.
std::string nested_ands(size_t levels, const std::string& leaf) {
  std::string out;
  // Each level puts the leaf as the left operand and the next level as the right. A level adds an
  // object and an array, so n levels add 2n to the leaf's depth.
  for (size_t i = 0; i < levels; ++i) out += R"({"And":[)" + leaf + ",";
  out += leaf;
  for (size_t i = 0; i < levels; ++i) out += "]}";
  return out;
}

TEST(PredicateJson, NestingLimitOf127Levels) {
  const std::string is_null = R"({"IsNull":["a",true]})";             // 2 levels
  const std::string compare = R"({"Compare":["a","Eq",{"Int":1}]})";  // 3 levels
  // 62 Ands add 124 levels. The IsNull leaf's object and array make 126, and the Compare leaf's
  // extra Int object makes 127, the deepest the reader accepts; 63 Ands reach 128 and fail.
  EXPECT_TRUE(from_json(nested_ands(62, is_null)).has_value());       // 126 levels
  EXPECT_TRUE(from_json(nested_ands(62, compare)).has_value());       // 127 levels
  auto deep = from_json(nested_ands(63, is_null));                    // 128 levels
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
}

TEST(PredicateJson, DeepestStorableCheckReadsBackInsideACatalogDocument) {
  // The executor accepts CHECK trees up to 32 levels deep; such a tree, nested a few levels
  // down in a catalog document, stays within the reader's limit.
  Predicate p = where_of("a IN (1)");
  for (int i = 0; i < 32; ++i) {
    // Each round wraps the tree built so far as the right operand, so the In ends up 32 Ands down.
    // That is 64 levels, plus its own four, plus four for the surrounding document: 72 in all.
    p = Predicate{Predicate::And{where_of("b BETWEEN 1 AND 2"), std::move(p)}};
  }
  std::string doc = R"({"tables":[{"name":"t","checks":[)" + to_json(p) + "]}]}";
  auto parsed = parse_json(doc);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().to_string();
  JsonNode check = parsed->root().value(0).at(0).value(1).at(0);
  auto back = deserialize_predicate(check);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, p);
}

}  // namespace
}  // namespace zq
