// Ranked retrieval through zq_retrieve: the argument check, full-text, vector and hybrid hits
// end to end over the rows of a SELECT, and the request's failures in the order they are
// checked, as the caller reads them from zq_last_error.
//
// The BM25 scores below were computed apart from the library, by retrieval_reference.py beside
// this file (the scoring formula applied to the fixture's four documents in its order of
// operations).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffi/ffi_fixture.h"

namespace zq_ffi_test {
namespace {

// Each test gets a fresh in-memory database with four documents whose bodies differ in case and
// punctuation and whose embeddings are JSON text, one of them padded with spaces.
class Retrieval : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sql : {
             "CREATE TABLE docs (id, body, emb)",
             "INSERT INTO docs VALUES (1, 'red fox', '[1,0]')",
             "INSERT INTO docs VALUES (2, 'Red dog', '[0, 1]')",
             "INSERT INTO docs VALUES (3, 'blue FOX, fox!', '[-1,0]')",
             "INSERT INTO docs VALUES (4, 'green turtle', ' [0.5,0] ')",
         }) {
      // Setup stops at the first statement whose answer reads "<null>", printing the SQL and the
      // last error.
      ASSERT_NE(take(zq_query(db_, sql)), "<null>") << sql << ": " << last_error();
    }
  }

  // The hits, or "error: " and the last error.
  std::string retrieve(const std::string& request) {
    char* hits = zq_retrieve(db_, request.c_str());
    if (hits == nullptr) return "error: " + last_error();
    // A success must leave zq_last_error NULL, so an earlier failure's message does not survive a
    // later successful call.
    EXPECT_EQ(zq_last_error(), nullptr);
    return take(hits);
  }

  // A request over the fixture; `extra` adds members (or replaces the limit when it names one).
  static std::string full_text(const std::string& sql, const std::string& query,
                               const std::string& extra = "") {
    // The SQL and query go into JSON strings as they are, so they must hold no double quote or
    // backslash; `extra` starts with its own comma.
    return R"({"kind":"full_text","sql":")" + sql +
           R"(","id_column":"id","text_columns":["body"],"query":")" + query + "\"" +
           with_limit(extra) + "}";
  }
  static std::string vector(const std::string& sql, const std::string& query,
                            const std::string& metric, const std::string& extra = "") {
    // The vector query is raw JSON such as [1,0], so it goes in without quotes, unlike the metric.
    return R"({"kind":"vector","sql":")" + sql +
           R"(","id_column":"id","vector_column":"emb","query":)" + query + R"(,"metric":")" +
           metric + "\"" + with_limit(extra) + "}";
  }
  static std::string hybrid(const std::string& query, const std::string& weight) {
    // Only the text query and the weight vary; the weight goes in as a bare JSON number, and the
    // vector query [1,0], cosine and both limits of 2 are fixed.
    return R"({"kind":"hybrid","sql":"SELECT * FROM docs","id_column":"id",)"
           R"("text_columns":["body"],"vector_column":"emb","query":")" +
           query + R"(","vector_query":[1,0],"metric":"cosine","text_weight":)" + weight +
           R"(,"candidate_limit":2,"limit":2})";
  }
  static std::string with_limit(const std::string& extra) {
    // For example, "" gives ,"limit":10; ,"params":[1] gives ,"limit":10,"params":[1];
    // ,"limit":101 is used alone, so the request holds one limit.
    return extra.find("\"limit\"") == std::string::npos ? R"(,"limit":10)" + extra : extra;
  }

  // The database is opened when the fixture is constructed, before SetUp fills it.
  Db db_{zq_open_memory()};
};

// A NULL handle, a NULL request and a request that is not valid UTF-8 all share one message, which
// does not say which argument was wrong.
TEST_F(Retrieval, ArgumentCheck) {
  const std::string message = "zq_retrieve: invalid handle or request";
  EXPECT_EQ(zq_retrieve(nullptr, "{}"), nullptr);
  EXPECT_EQ(last_error(), message);
  EXPECT_EQ(zq_retrieve(db_, nullptr), nullptr);
  EXPECT_EQ(last_error(), message);
  EXPECT_EQ(zq_retrieve(db_, "{\"kind\":\"\xff\"}"), nullptr);
  EXPECT_EQ(last_error(), message);
}

TEST_F(Retrieval, FullTextHits) {
  // "Fox" matches "fox" and "FOX," regardless of case and punctuation; document 3 holds the term
  // twice and ranks above document 1.
  EXPECT_EQ(retrieve(full_text("SELECT * FROM docs", "Fox")),
            R"([{"id":"3","score":0.8713850269896455},{"id":"1","score":0.7261541891580381}])");
  // Every query term must match; equal scores come out by ascending ID.
  EXPECT_EQ(retrieve(full_text("SELECT * FROM docs", "fox red")),
            R"([{"id":"1","score":1.4523083783160762}])");
  // "Red" in document 2 matches as well; both bodies have two words and one match each, so their
  // scores are equal.
  EXPECT_EQ(retrieve(full_text("SELECT * FROM docs", "red")),
            R"([{"id":"1","score":0.7261541891580381},{"id":"2","score":0.7261541891580381}])");
  EXPECT_EQ(retrieve(full_text("SELECT * FROM docs", "red zebra")), "[]");
  // A query with no word characters matches nothing and answers an empty array, not an error.
  EXPECT_EQ(retrieve(full_text("SELECT * FROM docs", "?!")), "[]");
  // Only the rows the SELECT returns are documents; parameters bind into it.
  EXPECT_EQ(retrieve(full_text("SELECT * FROM docs WHERE id > ?", "red", R"(,"params":[1])")),
            R"([{"id":"2","score":1.041708310095213}])");
  // Scores depend on the selected rows: with id > 1, document 2 scored higher than "red" gave it
  // over the whole table. A SELECT with no rows answers [].
  EXPECT_EQ(retrieve(full_text("SELECT * FROM docs WHERE id = 99", "red")), "[]");
}

TEST_F(Retrieval, VectorHits) {
  // From [1,0], document 4 at [0.5,0] is 0.25 away, document 2 at [0,1] is 1 + 1 = 2, and document
  // 3 at [-1,0] is 2 squared, which is 4, in ascending order; document 4's padded cell still
  // parses.
  EXPECT_EQ(retrieve(vector("SELECT * FROM docs", "[1,0]", "squared_euclidean")),
            R"([{"distance":0.0,"id":"1"},{"distance":0.25,"id":"4"},)"
            R"({"distance":2.0,"id":"2"},{"distance":4.0,"id":"3"}])");
  // Cosine: the same direction is 0.0 (ties by ID), orthogonal 1.0, opposite 2.0.
  EXPECT_EQ(retrieve(vector("SELECT id, emb FROM docs", "[2,0]", "cosine")),
            R"([{"distance":0.0,"id":"1"},{"distance":0.0,"id":"4"},)"
            R"({"distance":1.0,"id":"2"},{"distance":2.0,"id":"3"}])");
  // Vector retrieval over no rows also answers [] rather than failing.
  EXPECT_EQ(retrieve(vector("SELECT * FROM docs WHERE id = 99", "[1,0]", "cosine")), "[]");
}

// The scores fit reciprocal-rank fusion with a constant of 60: 1/61 = 0.01639… and 1/62 =
// 0.01612…. At weight 0.5, document 1 gets 0.5/61 + 0.5/61 and document 4 only 0.5/62 = 0.00806….
TEST_F(Retrieval, HybridFusesRanks) {
  // "red fox" matches only document 1; the vector side ranks 1 then 4 (cosine ties by ID).
  EXPECT_EQ(retrieve(hybrid("red fox", "0.5")),
            R"([{"id":"1","score":0.01639344262295082,"text_rank":1,"vector_rank":1},)"
            R"({"id":"4","score":0.008064516129032258,"text_rank":null,"vector_rank":2}])");
  // At weight 0 the text rank comes out null even for document 1, which matches; the scores are
  // the vector side's 1/61 and 1/62.
  EXPECT_EQ(retrieve(hybrid("red fox", "0")),
            R"([{"id":"1","score":0.01639344262295082,"text_rank":null,"vector_rank":1},)"
            R"({"id":"4","score":0.016129032258064516,"text_rank":null,"vector_rank":2}])");
  // At weight 1 only text ranks show: document 3 (two matches) gets 1/61 and document 1 gets 1/62,
  // and the vector ranks are null.
  EXPECT_EQ(retrieve(hybrid("fox", "1")),
            R"([{"id":"3","score":0.01639344262295082,"text_rank":1,"vector_rank":null},)"
            R"({"id":"1","score":0.016129032258064516,"text_rank":2,"vector_rank":null}])");
  std::string empty = hybrid("red", "0.5");
  // This swaps the 9 characters "FROM docs" for a WHERE that matches no row, so both sides are
  // empty.
  empty.replace(empty.find("FROM docs"), 9, "FROM docs WHERE id = 99");
  EXPECT_EQ(retrieve(empty), "[]");
  // Both sides run whatever the weight: a full-text failure fails a vector-only fusion.
  std::string many_terms;
  // Thirty-three one-word terms are enough to exceed the full-text bound.
  for (int i = 0; i < 33; ++i) many_terms += "t" + std::to_string(i) + " ";
  EXPECT_EQ(retrieve(hybrid(many_terms, "0")),
            "error: query parse error: full-text input exceeds its configured bounds");
  // With text weight 1, the zero vector is still refused, because cosine needs a nonzero query
  // vector.
  EXPECT_EQ(retrieve(R"({"kind":"hybrid","sql":"SELECT * FROM docs","id_column":"id",)"
                     R"("text_columns":["body"],"vector_column":"emb","query":"red",)"
                     R"("vector_query":[0,0],"metric":"cosine","text_weight":1,)"
                     R"("candidate_limit":2,"limit":2})"),
            "error: query parse error: vectors must match dimensions and contain finite values; "
            "cosine vectors must be nonzero");
}

// Each request passes every check listed before it and fails at just one, so the list's order is
// the order of the checks.
TEST_F(Retrieval, RequestFailuresInCheckOrder) {
  const std::string q = "error: query parse error: ";
  const std::string all = "SELECT * FROM docs";
  const std::string none = "SELECT * FROM docs WHERE id = 99";
  const std::string bad_vector =
      "vectors must match dimensions and contain finite values; cosine vectors must be nonzero";
  std::string params257 = R"(,"params":[)";
  // There are 257 values, one over the cap, each 1.5, a kind that would fail conversion; the count
  // message wins, so counting comes first.
  for (int i = 0; i < 257; ++i) params257 += i ? ",1.5" : "1.5";
  params257 += "]";
  struct Case {
    std::string request;
    std::string outcome;
  };
  // 131073 bytes is one over 128 KiB (131072). The INSERT and the DROP fail on bounds and on the
  // limit of 101 before their kind is checked, and 65536 x's plus the surrounding SQL exceed 64
  // KiB.
  const std::vector<Case> cases = {
      // Size, reading and bounds come before any SQL runs.
      {std::string(131073, ' '), q + "Retrieval request exceeds 128 KiB"},
      {R"({"kind":"full_text")", q + "EOF while parsing an object at line 1 column 19"},
      {full_text(all, "red", R"(,"metric":"cosine")"),
       q + "unknown field `metric`, expected one of `sql`, `params`, `id_column`, "
           "`text_columns`, `query`, `limit`, `index`"},
      {full_text("INSERT INTO docs VALUES (9, 'x', 'y')", std::string(1025, 'a')),
       q + "Invalid full-text bounds"},
      {vector("DROP TABLE docs", "[1]", "cosine", R"(,"limit":101)"),
       q + "At most 100 vector results"},
      // The SELECT: its size, its parameters (counted before any is converted), its kind.
      {full_text("SELECT * FROM docs WHERE body = '" + std::string(65536, 'x') + "'", "red"),
       q + "Retrieval SQL exceeds 64 KiB"},
      {full_text(all, "red", params257), q + "At most 256 retrieval parameters"},
      {full_text("SELECT * FROM docs WHERE id = ?", "red", R"(,"params":[1.0])"),
       q + "Retrieval parameters support null, text, bool and signed integers"},
      {full_text("SELECT * FROM docs WHERE id = ?", "red", R"(,"params":[[1]])"),
       q + "Retrieval parameters support null, text, bool and signed integers"},
      {full_text("SELECT * FROM docs WHERE id = ?", "red", R"(,"params":[9223372036854775808])"),
       q + "Retrieval parameters support null, text, bool and signed integers"},
      {full_text("SELECT * FROM docs WHERE id = ?", "red", R"(,"params":[1,2])"),
       "error: schema error: 2 parameters provided but the statement has 1 placeholder(s)"},
      {full_text("INSERT INTO docs VALUES (9, 'x', 'y')", "red"),
       q + "Retrieval requires a single SELECT statement"},
      {full_text("SELECT * FROM docs d", "red"), q + "Retrieval requires a single SELECT statement"},
      {full_text("EXPLAIN SELECT * FROM docs", "red"),
       q + "Retrieval requires a single SELECT statement"},
      {full_text("SELECT * FROM nowhere", "red"), "error: table not found: nowhere"},
      // Named indexes: the name is checked, then looked up; there is no transient fallback.
      {full_text(all, "red", R"(,"index":"docs_body")"),
       q + "retrieval index `docs_body` does not exist"},
      {full_text(all, "red", R"(,"index":"")"), q + "Invalid persistent index name"},
      {vector(all, "[1,0]", "cosine", R"(,"index":")" + std::string(257, 'n') + "\""),
       q + "Invalid persistent index name"},
      // The rows as documents.
      {full_text("SELECT body FROM docs", "red"),
       q + "expected unique integer document IDs and text columns"},
      {full_text("SELECT id, emb AS body FROM docs", "red"), "[]"},
      {vector("SELECT body, emb FROM docs", "[1,0]", "cosine"), q + "Missing ID column"},
      {vector("SELECT id, body FROM docs", "[1,0]", "cosine"), q + "Missing vector column"},
      {vector("SELECT emb AS id, emb FROM docs", "[1,0]", "cosine"), q + "Integer IDs required"},
      {vector("SELECT id, id AS emb FROM docs", "[1,0]", "cosine"),
       q + "Vectors must be JSON arrays stored in TEXT"},
      {vector("SELECT id, body AS emb FROM docs", "[1,0]", "cosine"),
       q + "expected value at line 1 column 1"},
      {vector(all, "[1,0,0]", "cosine"), q + bad_vector},
      // The query vector is checked before any row is read.
      {vector(none, "[0,0]", "cosine"), q + bad_vector},
      {vector(none, "[1e39]", "squared_euclidean"), q + bad_vector},
      {vector(none, "[]", "squared_euclidean"),
       q + "vector index exceeds its dimension, document or element budget"},
      {vector(none, "[0,0]", "squared_euclidean"), "[]"},
  };
  for (const Case& c : cases) {
    // Requests are cut to 160 characters in the failure output, since some are over 128 KiB.
    EXPECT_EQ(retrieve(c.request), c.outcome) << c.request.substr(0, 160);
  }
}

// Each row of v breaks one rule, and the WHERE picks one row per request, so each error comes from
// that row alone.
TEST_F(Retrieval, VectorCellsAndIdsOfTheRows) {
  // The 65535 digits plus two brackets come to one byte over 64 KiB (65,536).
  const std::string big = "[" + std::string(65535, '1') + "]";  // 65,537 bytes
  for (const std::string& sql : {
           std::string("CREATE TABLE v (id, emb)"),
           std::string("INSERT INTO v VALUES (1, '[1, 2]')"),
           std::string("INSERT INTO v VALUES (2, '[1, 2] x')"),
           std::string("INSERT INTO v VALUES (3, NULL)"),
           std::string("INSERT INTO v VALUES (4, '") + big + "')",
           std::string("INSERT INTO v VALUES (1, '[0, 0]')"),
       }) {
    ASSERT_NE(take(zq_query(db_, sql.c_str())), "<null>") << last_error();
  }
  const std::string q = "error: query parse error: ";
  auto request = [](const std::string& where) {
    return R"({"kind":"vector","sql":"SELECT * FROM v WHERE )" + where +
           R"(","id_column":"id","vector_column":"emb","query":[1,1],)"
           R"("metric":"squared_euclidean","limit":5})";
  };
  // Two rows carry id 1, so the documents collide.
  EXPECT_EQ(retrieve(request("id = 1")),
            q + "Duplicate retrieval ID");
  // In "[1, 2] x" the x is the eighth character of the cell, which matches column 8.
  EXPECT_EQ(retrieve(request("id = 2")), q + "trailing characters at line 1 column 8");
  // A NULL cell is refused with the same message as a cell that is not text.
  EXPECT_EQ(retrieve(request("id = 3")), q + "Vectors must be JSON arrays stored in TEXT");
  EXPECT_EQ(retrieve(request("id = 4")), q + "Encoded vector exceeds 64 KiB");
  // LIMIT 1 keeps the first id-1 row, [1, 2]; from [1,1] that is 0 + 1 = 1.0.
  EXPECT_EQ(retrieve(request("id = 1 LIMIT 1")), R"([{"distance":1.0,"id":"1"}])");
}

// A 10001-row table is one row over the 10000-row cap on the SELECT's result, which is separate
// from the retrieval limit of 2.
TEST_F(Retrieval, SelectOfMoreThanTenThousandRowsIsRefused) {
  ASSERT_NE(take(zq_query(db_, "CREATE TABLE big (id, body)")), "<null>");
  std::string batch = "[";
  for (int i = 0; i < 10001; ++i) {
    if (i) batch += ',';
    // Bodies cycle w0 to w6, so "w3" matches ids 3, 10, 17 and so on, all with equal one-word
    // bodies.
    batch += "[" + std::to_string(i) + ",\"w" + std::to_string(i % 7) + "\"]";
  }
  batch += "]";
  ASSERT_NE(take(zq_execute_many(db_, "INSERT INTO big VALUES (?, ?)", batch.c_str())), "<null>")
      << last_error();
  auto request = [](const std::string& sql) {
    return R"({"kind":"full_text","sql":")" + sql +
           R"(","id_column":"id","text_columns":["body"],"query":"w3","limit":2})";
  };
  EXPECT_EQ(retrieve(request("SELECT * FROM big")),
            "error: query resource limit exceeded: result has more than 10000 rows; add or "
            "lower LIMIT");
  // With LIMIT 10000 the SELECT is allowed, and among the tied matches the smallest ID, 3, comes
  // first.
  EXPECT_EQ(retrieve(request("SELECT * FROM big LIMIT 10000")).substr(0, 13), R"([{"id":"3","s)");
}

}  // namespace
}  // namespace zq_ffi_test
