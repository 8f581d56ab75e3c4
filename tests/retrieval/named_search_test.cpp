// Retrieval through a named persistent index: a current SELECT is answered from the index over
// the documents of the rows it returned, with the same hits as a transient index built from those
// rows (WHERE-filtered statistics included); the rows must agree with the index.
#include <gtest/gtest.h>

#include <string>

#include "db/open/open.h"
#include "retrieval/execute_request.h"
#include "retrieval/index_build.h"
#include "retrieval/named_index.h"
#include "support/sql_session.h"

namespace zq {
namespace {

using testing::must_run;

// Fixture with an in-memory database holding six rows, some with a NULL title or body and one with
// a negative id, and three named indexes keyed on id: "ft" over title and body, and "vec" and "l2"
// over v with different metrics.
class NamedSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    must_run(db_, "CREATE TABLE docs (id, title, body, v)");
    must_run(db_,
             "INSERT INTO docs VALUES (1, 'fox', 'the quick brown fox', '[1,0,0]'), "
             "(2, NULL, 'fox fox and a dog', '[0.5,0.5,0]'), (3, 'dog', 'lazy dog', '[0,1,0]'), "
             "(4, 'cat', 'a fox in a box', '[0,0,1]'), (5, NULL, NULL, '[1,1,1]'), "
             "(-6, 'fox', 'brown dog', '[-1,0.25,0]')");
    add_index({"ft", "docs", "id", {RetrievalIndexKind::FullText{{"title", "body"}}}});
    add_index({"vec", "docs", "id", {RetrievalIndexKind::Vector{"v", VectorMetric::Cosine, 3}}});
    add_index(
        {"l2", "docs", "id", {RetrievalIndexKind::Vector{"v", VectorMetric::SquaredEuclidean, 3}}});
  }
  // Builds the index from the table contents as they are now and registers it under its own name;
  // an ASSERT failure here stops SetUp before the test body runs.
  void add_index(const RetrievalIndexDefinition& definition) {
    auto built = build_retrieval_index(db_.cache, db_.blobs, db_.tables, definition, db_.clock);
    ASSERT_TRUE(built) << format_error(built.error());
    db_.retrieval_indexes.emplace(definition.name, std::move(*built));
  }
  // Turns an error into a string with an "error: " prefix, so tests can compare hits and refusals
  // with the same string equality.
  std::string run(const std::string& request) {
    Result<std::string> hits = execute_retrieval_request(db_, request, kRequestQueryLimits,
                                                         nullptr, std::nullopt);
    return hits ? *hits : "error: " + format_error(hits.error());
  }
  Database db_ = open_memory();
};

// Splices sql and query into the JSON unescaped, so neither may contain a double quote; index is a
// raw fragment such as ,"index":"ft", and an empty one sends no index key, which takes the
// transient path.
std::string full_text(const std::string& sql, const std::string& index,
                      const std::string& query = "fox dog") {
  return R"({"kind":"full_text","sql":")" + sql +
         R"(","id_column":"id","text_columns":["title","body"],"query":")" + query +
         R"(","limit":10)" + index + "}";
}

// The query vector and limit stay fixed, so the named and transient calls differ only in the index
// fragment.
std::string vector(const std::string& sql, const std::string& metric, const std::string& index) {
  return R"({"kind":"vector","sql":")" + sql +
         R"(","id_column":"id","vector_column":"v","query":[1,0.5,0],"metric":")" + metric +
         R"(","limit":4)" + index + "}";
}

// Both index names go in one fragment, so an empty fragment makes both the text and the vector
// side transient.
std::string hybrid(const std::string& sql, const std::string& index) {
  return R"({"kind":"hybrid","sql":")" + sql +
         R"(","id_column":"id","text_columns":["title","body"],"vector_column":"v",)"
         R"("query":"fox","vector_query":[0,1,0],"metric":"cosine","text_weight":0.25,)"
         R"("candidate_limit":5,"limit":4)" + index + "}";
}

TEST_F(NamedSearch, SameHitsAsTheTransientPathOnACurrentSelect) {
  // Covers the whole table, a filtered, reordered and limited SELECT, and one that returns no
  // rows.
  const std::string selects[] = {
      "SELECT * FROM docs",
      "SELECT id, title, body, v FROM docs WHERE id <> 2 ORDER BY id DESC LIMIT 4",
      "SELECT * FROM docs WHERE id > 100",
  };
  for (const std::string& sql : selects) {
    const std::string transient = run(full_text(sql, ""));
    // rfind at position 0 is a prefix check: it guards against both paths failing the same way and
    // the comparisons passing on matching error text.
    ASSERT_EQ(transient.rfind("error", 0), std::string::npos) << transient;
    EXPECT_EQ(run(full_text(sql, R"(,"index":"ft")")), transient) << sql;
    for (const std::string metric : {"cosine", "squared_euclidean"}) {
      // Each metric is paired with the index built for that metric.
      const std::string index = metric == "cosine" ? "vec" : "l2";
      EXPECT_EQ(run(vector(sql, metric, R"(,"index":")" + index + "\"")), run(vector(sql, metric, "")))
          << sql;
    }
    EXPECT_EQ(run(hybrid(sql, R"(,"text_index":"ft","vector_index":"vec")")), run(hybrid(sql, "")))
        << sql;
  }
  // An empty row set gives an empty hit list from the index, not an error.
  EXPECT_EQ(run(full_text("SELECT * FROM docs WHERE id > 100", R"(,"index":"ft")")), "[]");
}

TEST_F(NamedSearch, WhereClauseNarrowsTheStatistics) {
  // "brown" is in two of six documents, and in one of the five the WHERE keeps: the same
  // document scores differently.
  const std::string where = "SELECT * FROM docs WHERE id > 0";
  const std::string narrowed = run(full_text(where, R"(,"index":"ft")", "brown"));
  const std::string whole = run(full_text("SELECT * FROM docs", R"(,"index":"ft")", "brown"));
  EXPECT_EQ(narrowed, run(full_text(where, "", "brown")));
  // Document 1 holds "brown" and sorts first; ids come back as JSON strings.
  EXPECT_EQ(narrowed.rfind(R"([{"id":"1","score":)", 0), 0u) << narrowed;
  EXPECT_EQ(narrowed.find(R"("id":"-6")"), std::string::npos) << narrowed;
  EXPECT_NE(whole.find(R"("id":"-6")"), std::string::npos) << whole;
  // Cuts out the text from document 1's score up to its closing brace; it returns an empty string
  // if document 1 is missing.
  const auto score_of_one = [](const std::string& hits) {
    const size_t at = hits.find(R"("id":"1","score":)");
    return at == std::string::npos ? "" : hits.substr(at, hits.find('}', at) - at);
  };
  EXPECT_NE(score_of_one(whole), score_of_one(narrowed));
}

TEST_F(NamedSearch, RowsMustAgreeWithTheIndex) {
  const std::string q = "error: query parse error: ";
  // A row the index lacks: the table changed behind the index's back.
  db_.retrieval_indexes.at("ft").sources.erase(4);
  EXPECT_EQ(run(full_text("SELECT * FROM docs", R"(,"index":"ft")")),
            "error: data corruption: persistent retrieval: current SELECT and index IDs disagree");
  // The same rows through a SELECT that is not current are read from the rows themselves.
  EXPECT_EQ(run(full_text("SELECT DISTINCT * FROM docs", R"(,"index":"ft")")),
            run(full_text("SELECT DISTINCT * FROM docs", "")));
  // The index covers title and body, so a SELECT that drops title is refused, even though the row
  // ids still match.
  EXPECT_EQ(run(full_text("SELECT id, body FROM docs", R"(,"index":"ft")")),
            q + "Missing retrieval column `title`");
  EXPECT_EQ(run(vector("SELECT id, title FROM docs", "cosine", R"(,"index":"vec")")),
            q + "Missing retrieval column `v`");
  // Missing columns are reported the same way for the vector index, including the id column
  // itself.
  EXPECT_EQ(run(vector("SELECT v FROM docs", "cosine", R"(,"index":"vec")")),
            q + "Missing ID column");
}

// Calls collect_filter_ids directly to see the order in which it checks each row.
TEST_F(NamedSearch, FilterIdRefusalsInRowOrder) {
  const PersistentRetrievalIndex& index = db_.retrieval_indexes.at("ft");
  const std::vector<std::string> required = {"title", "body"};
  auto collect = [&](QueryResult result) {
    RetrievalRows rows{"docs", std::move(result), true};
    auto ids = collect_filter_ids(rows, index, required);
    if (!ids) return format_error(ids.error());
    std::string out;
    for (int64_t id : *ids) out += std::to_string(id) + " ";
    return out;
  };
  const std::vector<std::string> columns = {"id", "title", "body"};
  auto rows = [&](std::vector<std::vector<Value>> values) {
    return QueryResult(RowsResult{columns, std::move(values)});
  };
  using testing::I;
  using testing::N;
  // NULL text values are accepted, and the ids come back in ascending order: 4, -6, 1 gives "-6 1
  // 4 ".
  EXPECT_EQ(collect(rows({{I(4), N(), N()}, {I(-6), N(), N()}, {I(1), N(), N()}})), "-6 1 4 ");
  EXPECT_EQ(collect(rows({})), "");
  EXPECT_EQ(collect(QueryResult(DoneResult{})), "query parse error: Retrieval requires rows");
  EXPECT_EQ(collect(rows({{N(), N(), N()}})), "query parse error: Integer IDs required");
  // The duplicate 1 is found before the unknown 99 is reached.
  EXPECT_EQ(collect(rows({{I(1), N(), N()}, {I(1), N(), N()}, {I(99), N(), N()}})),
            "query parse error: Duplicate retrieval ID");
  // With 99 first, the unknown-id refusal wins over the later duplicate, so the checks run row by
  // row in order.
  EXPECT_EQ(collect(rows({{I(99), N(), N()}, {I(1), N(), N()}, {I(1), N(), N()}})),
            "data corruption: persistent retrieval: current SELECT and index IDs disagree");
  // All 10001 ids are NULL, yet the limit error comes back, so the row count is checked before any
  // id.
  std::vector<std::vector<Value>> many(10001, std::vector<Value>{N(), N(), N()});
  EXPECT_EQ(collect(rows(many)), "query parse error: Retrieval filter-ID limit exceeded");
  // Rows without an id column are refused even when there are no rows.
  EXPECT_EQ(collect(QueryResult(RowsResult{{"title", "body"}, {}})),
            "query parse error: Missing ID column");
}

}  // namespace
}  // namespace zq
