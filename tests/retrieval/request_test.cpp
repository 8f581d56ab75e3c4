// Reading retrieval requests: the object and array forms, defaults, the error texts (with the
// position only on syntax, tag and top-level errors) and the bounds of each kind.
#include "retrieval/request.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;

// The smallest valid full-text request: every required field, with params and index left out so
// the reader must supply their defaults; the first test compares each alternative spelling against
// what this yields.
constexpr char kFullText[] =
    R"({"kind":"full_text","sql":"SELECT * FROM t","id_column":"id","text_columns":["body"],)"
    R"("query":"red fox","limit":5})";

// Parses the text and records a failure showing both the input and the error text; the fallback
// default FullText value lets the caller keep running its checks against a value that does not
// match.
RetrievalRequest read_ok(const std::string& text) {
  Result<RetrievalRequest> request = deserialize_retrieval_request(text);
  EXPECT_TRUE(request.has_value()) << text << "\n" << error_text(request);
  return request ? *request : RetrievalRequest{RetrievalRequest::FullText{}};
}

TEST(RetrievalRequestReader, FullTextDefaultsOrderAndArrayFormAgree) {
  const RetrievalRequest minimal = read_ok(kFullText);
  // std::get throws if the reader produced another kind, so this line also checks that the tag was
  // honoured.
  const auto& r = std::get<RetrievalRequest::FullText>(minimal.form);
  EXPECT_EQ(r.sql, "SELECT * FROM t");
  // An absent params reads as an empty list, and an absent index reads as no index (checked
  // below).
  EXPECT_TRUE(r.params.empty());
  EXPECT_EQ(r.text_columns, std::vector<std::string>{"body"});
  EXPECT_EQ(r.limit, 5u);
  EXPECT_FALSE(r.index.has_value());

  // Five other spellings of the same request. Each must read to a value equal to the minimal one.
  // The positional array form puts its fields in the object's order: sql, params, id_column,
  // text_columns, query, limit, index. The last entry surrounds the document with whitespace.
  const std::vector<std::string> same = {
      // params and index given as their defaults
      R"({"kind":"full_text","sql":"SELECT * FROM t","params":[],"id_column":"id",)"
      R"("text_columns":["body"],"query":"red fox","limit":5,"index":null})",
      // any key order, the tag last
      R"({"limit":5,"query":"red fox","text_columns":["body"],"id_column":"id",)"
      R"("sql":"SELECT * FROM t","kind":"full_text"})",
      // the array form, with and without the optional trailing index
      R"(["full_text","SELECT * FROM t",[],"id",["body"],"red fox",5])",
      R"(["full_text","SELECT * FROM t",[],"id",["body"],"red fox",5,null])",
      " \t\r\n" + std::string(kFullText) + "\n ",
  };
  // The whole request is compared rather than single fields, so a difference anywhere fails.
  for (const std::string& text : same) EXPECT_EQ(read_ok(text), minimal) << text;
}

TEST(RetrievalRequestReader, VectorAndHybridFields) {
  // The params cover each JSON type, including a nested array and object. The query holds 1e39,
  // which is larger than the largest float. The limit of 0 is accepted by the reader.
  const RetrievalRequest vector = read_ok(
      R"({"kind":"vector","sql":"SELECT * FROM v","params":[1,"a",null,true,[2],{"k":1.50}],)"
      R"("id_column":"id","vector_column":"emb","query":[1,-2.5,1e39,3],)"
      R"("metric":"squared_euclidean","limit":0,"index":"vi"})");
  // The expected {"k":1.50} keeps its trailing zero, so the stored text is the input as written,
  // not a re-rendered number.
  const auto& v = std::get<RetrievalRequest::Vector>(vector.form);
  // Parameters are kept as read, whatever they are; the SQL run decides.
  EXPECT_EQ(v.params,
            (std::vector<std::string>{"1", R"("a")", "null", "true", "[2]", R"({"k":1.50})"}));
  // ASSERT ends the test before the indexed reads below if the length is wrong.
  ASSERT_EQ(v.query.size(), 4u);
  // 1 and -2.5 are exact in single precision, so exact comparison holds.
  EXPECT_EQ(v.query[0], 1.0f);
  EXPECT_EQ(v.query[1], -2.5f);
  EXPECT_TRUE(std::isinf(v.query[2]));  // beyond single precision; refused later as not finite
  // Here the metric came as a plain string; the hybrid and metric_map requests below use the
  // one-key map spelling.
  EXPECT_EQ(v.metric, VectorMetric::SquaredEuclidean);
  EXPECT_EQ(v.index, "vi");

  // A hybrid request carries a text query and a vector_query, a text_weight, a candidate_limit,
  // and separate text_index and vector_index names; text_index is left out here.
  const RetrievalRequest hybrid = read_ok(
      R"({"kind":"hybrid","sql":"s","id_column":"id","text_columns":["a","b"],)"
      R"("vector_column":"e","query":"q","vector_query":[0.1],"metric":{"cosine":null},)"
      R"("text_weight":0.25,"candidate_limit":7,"limit":3,"vector_index":"x"})");
  const auto& h = std::get<RetrievalRequest::Hybrid>(hybrid.form);
  EXPECT_EQ(h.metric, VectorMetric::Cosine);
  // 0.25 is exactly representable as a double, so EXPECT_EQ is exact.
  EXPECT_EQ(h.text_weight, 0.25);
  EXPECT_EQ(h.candidate_limit, 7u);
  EXPECT_FALSE(h.text_index.has_value());
  EXPECT_EQ(h.vector_index, "x");

  // The metric as a one-key object whose content is an empty object.
  const RetrievalRequest metric_map = read_ok(
      R"({"kind":"vector","sql":"s","id_column":"id","vector_column":"e","query":[1],)"
      R"("metric":{"squared_euclidean":{}},"limit":1})");
  // Both null (above) and {} are accepted as the map's value; the key alone picks the metric.
  EXPECT_EQ(std::get<RetrievalRequest::Vector>(metric_map.form).metric,
            VectorMetric::SquaredEuclidean);
}

TEST(RetrievalRequestReader, ErrorTexts) {
  // fields holds the full-text fields other than kind and limit, so each case can append one bad
  // or extra field. vec opens a vector request up to id_column.
  const std::string fields = R"("sql":"s","id_column":"id","text_columns":["b"],"query":"q")";
  const std::string vec = R"({"kind":"vector","sql":"s","id_column":"id",)";
  struct Case {
    std::string text;
    std::string message;
  };
  // Each case must fail. A position is the line and column of the last character read when the
  // error arose. For example, column 19 is the end of the unterminated 19-character object, and
  // column 128 is the 128th nested bracket, the first one the depth limit refuses. "[]" and
  // "[null]" show that the array form's first element is the tag. params:null is refused even
  // though index:null is accepted, and limit 5.0 is refused even though it is integral.
  const std::vector<Case> cases = {
      // Syntax, tag and top-level errors carry the position.
      {R"({"kind":"full_text")", "EOF while parsing an object at line 1 column 19"},
      {"{\"kind\":\"full_text\"}\n x", "trailing characters at line 2 column 2"},
      {std::string(128, '[') + std::string(128, ']'), "recursion limit exceeded at line 1 column 128"},
      {R"({"kind":"FullText"})",
       "unknown variant `FullText`, expected one of `hybrid`, `full_text`, `vector` at line 1 "
       "column 18"},
      {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"sql":"s"})", "missing field `kind` at line 1 column 11"},
      {R"({"kind":"vector","kind":"vector"})", "duplicate field `kind` at line 1 column 23"},
      {"[]", "missing field `kind` at line 1 column 2"},
      {R"([null])", "invalid type: unit value, expected variant identifier at line 1 column 5"},
      {R"("full_text")",
       "invalid type: string \"full_text\", expected internally tagged enum RetrievalRequest at "
       "line 1 column 11"},
      {"3.5", "invalid type: floating point `3.5`, expected internally tagged enum "
              "RetrievalRequest at line 1 column 3"},
      // Field errors carry none.
      {R"({"kind":"full_text",)" + fields + R"(,"limit":1,"metric":"cosine"})",
       "unknown field `metric`, expected one of `sql`, `params`, `id_column`, `text_columns`, "
       "`query`, `limit`, `index`"},
      {R"({"kind":"full_text",)" + fields + R"(,"limit":1,"sql":"t"})", "duplicate field `sql`"},
      {R"({"kind":"full_text",)" + fields + "}", "missing field `limit`"},
      {vec + R"("vector_column":"e","query":[1],"limit":1})", "missing field `metric`"},
      {vec + R"("query":[1],"limit":1})", "missing field `vector_column`"},
      {R"({"kind":"full_text",)" + fields + R"(,"limit":5.0})",
       "invalid type: floating point `5.0`, expected u64"},
      {R"({"kind":"full_text",)" + fields + R"(,"limit":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"kind":"full_text",)" + fields + R"(,"limit":"5"})",
       "invalid type: string \"5\", expected u64"},
      {R"({"kind":"full_text",)" + fields + R"(,"limit":1,"params":null})",
       "invalid type: unit value, expected a sequence"},
      {R"({"kind":"full_text","sql":"s","id_column":"id","text_columns":"b","query":"q","limit":1})",
       "invalid type: string \"b\", expected a sequence"},
      {R"({"kind":"full_text","sql":"s","id_column":"id","text_columns":["b",1],"query":"q",)"
       R"("limit":1})",
       "invalid type: integer `1`, expected a string"},
      {R"({"kind":"full_text","sql":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"kind":"full_text",)" + fields + R"(,"limit":1,"index":["i"]})",
       "invalid type: sequence, expected a string"},
      // The first failure in document order wins, before missing fields.
      {R"({"kind":"full_text","limit":-1,"bogus":1})", "invalid value: integer `-1`, expected u64"},
      {R"({"bogus":1,"kind":"full_text","limit":-1})",
       "unknown field `bogus`, expected one of `sql`, `params`, `id_column`, `text_columns`, "
       "`query`, `limit`, `index`"},
      {vec + R"("vector_column":"e","query":[1,"x"],"metric":"cosine","limit":1})",
       "invalid type: string \"x\", expected f32"},
      {vec + R"("vector_column":"e","query":{},"metric":"cosine","limit":1})",
       "invalid type: map, expected a sequence"},
      {vec + R"("vector_column":"e","query":[1],"metric":"dot","limit":1})",
       "unknown variant `dot`, expected `cosine` or `squared_euclidean`"},
      {vec + R"("vector_column":"e","query":[1],"metric":{},"limit":1})",
       "invalid value: map, expected map with a single key"},
      {vec + R"("vector_column":"e","query":[1],"metric":{"cosine":null,"x":1},"limit":1})",
       "invalid value: map, expected map with a single key"},
      {vec + R"("vector_column":"e","query":[1],"metric":1,"limit":1})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"kind":"hybrid","text_weight":"x"})", "invalid type: string \"x\", expected f64"},
      {R"({"kind":"vector","vector_query":[1]})",
       "unknown field `vector_query`, expected one of `sql`, `params`, `id_column`, "
       "`vector_column`, `query`, `metric`, `limit`, `index`"},
      // Array form lengths: the index of the first missing required field, or too many values.
      {R"(["full_text"])",
       "invalid length 0, expected struct variant RetrievalRequest::FullText with 7 elements"},
      {R"(["full_text","SELECT 1"])",
       "invalid length 2, expected struct variant RetrievalRequest::FullText with 7 elements"},
      {R"(["vector","s",[],"id","e",[1],"cosine"])",
       "invalid length 6, expected struct variant RetrievalRequest::Vector with 8 elements"},
      {R"(["hybrid","s"])",
       "invalid length 2, expected struct variant RetrievalRequest::Hybrid with 13 elements"},
      {R"(["full_text","s",[],"id",["b"],"q",5,null,1])",
       "invalid length 8, expected 7 elements in sequence"},
      {R"(["full_text","s",null])", "invalid type: unit value, expected a sequence"},
  };
  // Every case must be rejected as a Query error with exactly this text, so a change in wording or
  // in which check fires first fails here.
  for (const Case& c : cases) {
    Result<RetrievalRequest> request = deserialize_retrieval_request(c.text);
    ASSERT_FALSE(request.has_value()) << c.text;
    EXPECT_EQ(request.error().kind(), ErrorKind::Query) << c.text;
    EXPECT_EQ(request.error().text(), c.message) << c.text;
  }
}

// Bounds are a step separate from reading: requests are built in code and passed to
// check_retrieval_request_bounds without any parsing.
TEST(RetrievalRequestBounds, EachKindHasItsRulesAndMessage) {
  // Sets the limit, the query length in bytes and the number of text columns; everything else
  // stays default-constructed.
  auto full_text = [](uint64_t limit, size_t query_bytes, size_t columns) {
    RetrievalRequest::FullText r;
    r.limit = limit;
    r.query.assign(query_bytes, 'a');
    r.text_columns.assign(columns, "c");
    return RetrievalRequest{r};
  };
  // Only the limit is set; vector(100) passing shows the check accepts the default-constructed
  // query and metric.
  auto vector = [](uint64_t limit) {
    RetrievalRequest::Vector r;
    r.limit = limit;
    return RetrievalRequest{r};
  };
  // Sets the weight, candidate_limit and limit, plus the one-byte query and single column that
  // full-text bounds would need.
  auto hybrid = [](double weight, uint64_t candidates, uint64_t limit) {
    RetrievalRequest::Hybrid r;
    r.text_weight = weight;
    r.candidate_limit = candidates;
    r.limit = limit;
    r.query = "q";
    r.text_columns = {"c"};
    return RetrievalRequest{r};
  };
  // Each kind fails with one fixed message, so an outcome names the kind but not which rule broke.
  const std::string ft = "query parse error: Invalid full-text bounds";
  const std::string vr = "query parse error: At most 100 vector results";
  const std::string hy = "query parse error: Invalid hybrid search bounds or weight";
  struct Case {
    RetrievalRequest request;
    std::string outcome;
  };
  // The cases imply these bounds. Full-text: limit 0 to 100, query 0 to 1024 bytes, 1 to 16
  // columns. Vector: limit at most 100. Hybrid: weight in [0, 1] with NaN refused, candidate_limit
  // 1 to 100, and a limit no larger than candidate_limit. For example, (0.5, 5, 10) breaks only
  // the last rule.
  const std::vector<Case> cases = {
      {full_text(0, 1024, 1), "<ok>"},
      {full_text(100, 0, 16), "<ok>"},
      {full_text(101, 1, 1), ft},
      {full_text(1, 1025, 1), ft},
      {full_text(1, 1, 0), ft},
      {full_text(1, 1, 17), ft},
      {vector(100), "<ok>"},
      {vector(101), vr},
      {hybrid(0.0, 1, 0), "<ok>"},
      {hybrid(1.0, 100, 100), "<ok>"},
      {hybrid(1.5, 5, 5), hy},
      {hybrid(-0.1, 5, 5), hy},
      {hybrid(std::nan(""), 5, 5), hy},
      {hybrid(0.5, 0, 0), hy},
      {hybrid(0.5, 101, 5), hy},
      {hybrid(0.5, 5, 10), hy},
  };
  // The case index in the message identifies the failing entry, since requests are not printed.
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(error_text(check_retrieval_request_bounds(cases[i].request)), cases[i].outcome)
        << "case " << i;
  }
  // The query length counts bytes: 512 two-byte characters pass, one more does not.
  RetrievalRequest::FullText multibyte;
  // One column and a default limit, which the ok result shows to be within bounds, so only the
  // query length can fail.
  multibyte.text_columns = {"c"};
  // "\xc3\xa9" is one two-byte UTF-8 character, so 512 of them make exactly 1024 bytes.
  for (int i = 0; i < 512; ++i) multibyte.query += "\xc3\xa9";
  EXPECT_EQ(error_text(check_retrieval_request_bounds(RetrievalRequest{multibyte})), "<ok>");
  // Now 1026 bytes, two over the limit.
  multibyte.query += "\xc3\xa9";
  EXPECT_EQ(error_text(check_retrieval_request_bounds(RetrievalRequest{multibyte})), ft);
}

}  // namespace
}  // namespace zq
