// Building persistent retrieval indexes: a row into a source document (every refusal in its
// order, the text and vector limits, the digest of the source values), a document into an index
// within its budgets, and a whole index from the visible rows of its table.
#include "retrieval/index_build.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/open/open.h"
#include "search/bm25.h"
#include "support/error_text.h"
#include "support/sql_session.h"

namespace zq {
namespace {

using testing::error_text;
using testing::I;
using testing::must_run;
using testing::N;
using testing::T;

// Names the index ft with its ID in column id. The table parameter lets a test point at a missing
// table, and an empty column list reaches the definition's own check.
RetrievalIndexDefinition full_text(std::vector<std::string> columns, std::string table = "docs") {
  return {"ft", std::move(table), "id", {RetrievalIndexKind::FullText{std::move(columns)}}};
}

// The vector definition always reads column v of docs, the fourth entry of kColumns.
RetrievalIndexDefinition vector(VectorMetric metric, uint64_t dimensions) {
  return {"vec", "docs", "id", {RetrievalIndexKind::Vector{"v", metric, dimensions}}};
}

// Column names in the order each test row gives its values. A row shorter than the position of an
// indexed column is refused as incomplete.
const std::vector<std::string> kColumns = {"id", "a", "b", "v"};

// Returns the refusal text of one row, or "<ok>" when the document builds, so accepted and refused
// cases share one table.
std::string document_error(const RetrievalIndexDefinition& definition, std::vector<Value> row,
                           const std::vector<std::string>& columns = kColumns) {
  return error_text(build_source_document(definition, columns, row));
}

// Each indexed column is followed by one space, and NULL joins as empty: 'a' and NULL give "a" + "
// " + "" + " " = "a  ", which is 3 bytes.
TEST(SourceDocument, JoinsEveryColumnWithATrailingSpaceAndHashesTheStoredValues) {
  auto document = build_source_document(full_text({"a", "b"}), kColumns,
                                        std::vector<Value>{I(7), T("a"), N(), T("[1]")});
  ASSERT_TRUE(document) << format_error(document.error());
  EXPECT_EQ(document->id, 7);
  EXPECT_EQ(document->text, "a  ");
  EXPECT_EQ(document->source_size, 3u);
  EXPECT_FALSE(document->components);
  // The digest holds the ID and the indexed columns' values only; v's "[1]" is not in it.
  EXPECT_EQ(document->document_hash, blake3(std::string_view(R"([7,[{"Text":"a"},"Null"]])")));

  // The digest covers the values, not the joined text: NULL and '' join alike but differ.
  auto empty = build_source_document(full_text({"a", "b"}), kColumns,
                                     std::vector<Value>{I(7), T("a"), T(""), N()});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, document->text);
  // Same joined text ("a" + " " + "" + " "), different values, so the digests part.
  EXPECT_NE(empty->document_hash, document->document_hash);
}

// The charge is the raw TEXT with its surrounding spaces, " [1, 2,3] " at 10 bytes, not the parsed
// floats. The digest again holds only column v.
TEST(SourceDocument, VectorReadsTheTextAndChargesItsBytes) {
  auto document = build_source_document(vector(VectorMetric::Cosine, 3), kColumns,
                                        std::vector<Value>{I(-4), N(), N(), T(" [1, 2,3] ")});
  ASSERT_TRUE(document) << format_error(document.error());
  EXPECT_EQ(document->id, -4);
  EXPECT_EQ(document->components, (std::vector<float>{1, 2, 3}));
  EXPECT_FALSE(document->text);
  EXPECT_EQ(document->source_size, 10u);
  EXPECT_EQ(document->document_hash, blake3(std::string_view(R"([-4,[{"Text":" [1, 2,3] "}]])")));
}

// Where several checks could fail, the case shows which comes first. With columns a and zz over a
// non-TEXT a, the missing zz is reported, so names resolve before any value is read. Text sizes
// include each column's trailing space: 65,535 characters plus one space is exactly 65,536 bytes
// and is accepted. "y " (2 bytes) plus 65,534 characters and a space makes 65,537, which is
// refused. 1e39 is past the float range, so it is refused even for squared Euclidean. A zero
// vector is refused only under cosine.
TEST(SourceDocument, RefusalsInTheirOrder) {
  // 65,535 characters plus the trailing space make the largest accepted document.
  const std::string limit_text(65535, 'x');
  struct Case {
    RetrievalIndexDefinition definition;
    std::vector<Value> row;
    std::string expected;
  };
  const Case cases[] = {
      {full_text({"a"}), {I(1), T("x")}, "<ok>"},
      {full_text({"zz"}), {I(1), T("x")}, "schema error: missing retrieval column `zz`"},
      {full_text({"a"}), {N(), T("x")},
       "schema error: persistent retrieval IDs must be unique signed integers"},
      {full_text({"a"}), {T("1"), T("x")},
       "schema error: persistent retrieval IDs must be unique signed integers"},
      {full_text({"a"}), {I(1)}, "schema error: incomplete retrieval row"},
      {full_text({"a"}), {I(1), I(5)}, "schema error: full-text columns must be TEXT or NULL"},
      {full_text({"a", "zz"}), {I(1), I(5)}, "schema error: missing retrieval column `zz`"},
      {full_text({"a"}), {I(1), T(limit_text)}, "<ok>"},
      {full_text({"a"}), {I(1), T(limit_text + "x")},
       "query resource limit exceeded: full-text document exceeds 64 KiB"},
      // The trailing space of the first column counts against the second.
      {full_text({"a", "b"}), {I(1), T("y"), T(limit_text.substr(1))},
       "query resource limit exceeded: full-text document exceeds 64 KiB"},
      {vector(VectorMetric::Cosine, 3), {I(1), N(), N(), T("[1,2,3]")}, "<ok>"},
      {vector(VectorMetric::Cosine, 3), {I(1), N(), N(), T("[0,0,-0.0]")},
       "schema error: vectors must be finite and cosine vectors nonzero"},
      {vector(VectorMetric::SquaredEuclidean, 3), {I(1), N(), N(), T("[0,0,-0.0]")}, "<ok>"},
      {vector(VectorMetric::SquaredEuclidean, 2), {I(1), N(), N(), T("[1e39,0]")},
       "schema error: vectors must be finite and cosine vectors nonzero"},
      {vector(VectorMetric::Cosine, 3), {I(1), N(), N(), T("[1,2]")},
       "schema error: vector dimensions differ from the index declaration"},
      {vector(VectorMetric::Cosine, 3), {I(1), N(), N(), N()},
       "schema error: vectors must be JSON arrays in TEXT"},
      {vector(VectorMetric::Cosine, 3), {I(1), N(), N(), I(3)},
       "schema error: vectors must be JSON arrays in TEXT"},
      // Too long is refused before the text is read.
      {vector(VectorMetric::Cosine, 3), {I(1), N(), N(), T(std::string(65537, '['))},
       "query resource limit exceeded: encoded vector exceeds 64 KiB"},
      {vector(VectorMetric::Cosine, 3), {I(1), N(), N(), T("[1,2,3] x")},
       "schema error: trailing characters at line 1 column 9"},
  };
  // The expected text is streamed as the failure message to tell which case failed.
  for (const Case& c : cases) {
    EXPECT_EQ(document_error(c.definition, c.row), c.expected) << c.expected;
  }
}

// Builds an index with an empty body straight from its definition, so insert tests need no table.
PersistentRetrievalIndex empty_index(const RetrievalIndexDefinition& definition) {
  PersistentRetrievalIndex index;
  index.body = *new_retrieval_index_body(definition);
  index.definition = definition;
  return index;
}

// Only the id and a values are given; full_text({"a"}) reads no further column.
SourceDocument text_document(int64_t id, std::string text) {
  auto document = build_source_document(full_text({"a"}), kColumns,
                                        std::vector<Value>{I(id), T(std::move(text))});
  EXPECT_TRUE(document);
  return *document;
}

// "red fox" plus its space is 8 bytes. The refused "dog" would be 4, and the body still reports 8,
// so the refusal changes neither the bookkeeping nor the body.
TEST(InsertSourceDocument, RecordsTheSourceAndRefusesARepeatedIdUnchanged) {
  PersistentRetrievalIndex index = empty_index(full_text({"a"}));
  ASSERT_TRUE(insert_source_document(index, text_document(3, "red fox")));
  EXPECT_TRUE(index.pending_write);
  EXPECT_EQ(index.source_bytes, 8u);
  ASSERT_EQ(index.sources.size(), 1u);
  EXPECT_EQ(index.sources.at(3).source_size, 8u);
  EXPECT_TRUE(std::get<TextCorpus>(index.body).contains(3));

  // Cleared so the test can see that the refused insert does not set the flag again.
  index.pending_write = false;
  EXPECT_EQ(error_text(insert_source_document(index, text_document(3, "dog"))),
            "schema error: duplicate persistent retrieval ID");
  EXPECT_FALSE(index.pending_write);
  EXPECT_EQ(index.source_bytes, 8u);
  EXPECT_EQ(std::get<TextCorpus>(index.body).document(3)->source_len, 8u);
}

// The second loop shows a second budget. 10,000 empty documents take only 10,000 bytes (one space
// each), yet the 10,001st is refused with the same message, so the document count is capped too.
// The first loop's refusal leaves sources at 128, so the budget check runs before anything is
// recorded.
TEST(InsertSourceDocument, SourceBytesAndDocumentCountAreBudgeted) {
  // 128 documents of 65,536 bytes fill the 8 MiB of a full-text index exactly.
  PersistentRetrievalIndex index = empty_index(full_text({"a"}));
  const std::string text(65535, 'w');
  for (int64_t id = 0; id < 128; ++id) {
    ASSERT_TRUE(insert_source_document(index, text_document(id, text)));
  }
  EXPECT_EQ(index.source_bytes, 8388608u);
  EXPECT_EQ(error_text(insert_source_document(index, text_document(500, ""))),
            "query resource limit exceeded: persistent retrieval source budget exceeded");
  EXPECT_EQ(index.sources.size(), 128u);

  PersistentRetrievalIndex many = empty_index(full_text({"a"}));
  for (int64_t id = 0; id < 10000; ++id) {
    ASSERT_TRUE(insert_source_document(many, text_document(id, "")));
  }
  EXPECT_EQ(error_text(insert_source_document(many, text_document(-1, ""))),
            "query resource limit exceeded: persistent retrieval source budget exceeded");
  EXPECT_EQ(std::get<TextCorpus>(many.body).document_count(), 10000u);
}

// 4,097 distinct terms pass the 64 KiB text limit but exceed the body's own bound. The body's
// error is reported as a schema error, and no source entry or byte count is left behind.
TEST(InsertSourceDocument, BodyErrorsBecomeSchemaErrors) {
  PersistentRetrievalIndex index = empty_index(full_text({"a"}));
  std::string many_terms;
  for (int i = 0; i < 4097; ++i) many_terms += "t" + std::to_string(i) + " ";
  EXPECT_EQ(error_text(insert_source_document(index, text_document(1, many_terms))),
            "schema error: full-text input exceeds its configured bounds");
  EXPECT_TRUE(index.sources.empty());
  EXPECT_EQ(index.source_bytes, 0u);
}

// Two rows; row 1 has NULL in b, and row 2 has "fox" in b, so a search over a and b finds both
// rows.
class IndexBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    must_run(db_, "CREATE TABLE docs (id, a, b, v)");
    must_run(db_, "INSERT INTO docs VALUES (1, 'red fox', NULL, '[1,0]')");
    must_run(db_, "INSERT INTO docs VALUES (2, 'lazy dog', 'fox', '[0,1]')");
  }
  // Without a snapshot the build reads the table at the current clock.
  Result<PersistentRetrievalIndex> build(const RetrievalIndexDefinition& definition,
                                         std::optional<uint64_t> snapshot = std::nullopt) {
    return build_retrieval_index(db_.cache, db_.blobs, db_.tables, definition,
                                 snapshot.value_or(db_.clock));
  }
  Database db_ = open_memory();
};

// Byte trace at the current clock: "gone " + " " = 6, "lazy dog " + "fox " = 13, "fox fox " + " "
// = 9, total 28. The vector sizes are three 5-byte texts, 15. The generation is the snapshot the
// build read.
TEST_F(IndexBuild, HoldsTheRowsVisibleAtTheSnapshot) {
  // Captured before the writes so a later build can read the table as it stood then: row 1 still
  // "red fox" and row 3 absent.
  const uint64_t before_update = db_.clock;
  must_run(db_, "UPDATE docs SET a = 'gone' WHERE id = 1");
  must_run(db_, "INSERT INTO docs VALUES (3, 'fox fox', NULL, '[1,1]')");

  auto now = build(full_text({"a", "b"}));
  ASSERT_TRUE(now) << format_error(now.error());
  EXPECT_EQ(now->generation, db_.clock);
  EXPECT_TRUE(now->pending_write);
  EXPECT_FALSE(now->published);
  EXPECT_EQ(now->rebuild_count, 0u);
  EXPECT_EQ(std::get<TextCorpus>(now->body).document_ids(), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(now->source_bytes, 6u + 13u + 9u);
  EXPECT_EQ(now->sources.at(1).document_hash,
            blake3(std::string_view(R"([1,[{"Text":"gone"},"Null"]])")));

  auto earlier = build(full_text({"a", "b"}), before_update);
  ASSERT_TRUE(earlier);
  EXPECT_EQ(std::get<TextCorpus>(earlier->body).document_ids(), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(earlier->sources.at(1).document_hash,
            blake3(std::string_view(R"([1,[{"Text":"red fox"},"Null"]])")));
  auto hits = search_full_text(std::get<TextCorpus>(earlier->body), "fox", 10);
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->size(), 2u);

  auto vectors = build(vector(VectorMetric::Cosine, 2));
  ASSERT_TRUE(vectors) << format_error(vectors.error());
  EXPECT_EQ(std::get<VectorIndex>(vectors->body).ids(), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(vectors->source_bytes, 15u);
}

// Checks run in this order: the definition, then the table, then the ID column, then the indexed
// columns, then the rows. bad_id also names a missing zz, but only the missing key is reported.
TEST_F(IndexBuild, RefusesInTheirOrder) {
  RetrievalIndexDefinition invalid = full_text({});
  EXPECT_EQ(error_text(build(invalid)),
            "schema error: full-text indexes require 1–16 distinct text columns");
  EXPECT_EQ(error_text(build(full_text({"a"}, "nope"))), "table not found: nope");
  RetrievalIndexDefinition bad_id = full_text({"zz"});
  bad_id.id_column = "key";
  EXPECT_EQ(error_text(build(bad_id)), "schema error: no column `key`");
  EXPECT_EQ(error_text(build(full_text({"a", "zz"}))), "schema error: no column `zz`");

  // The duplicate row is found among visible rows only; once it is deleted the build passes again.
  must_run(db_, "INSERT INTO docs VALUES (2, 'again', NULL, NULL)");
  EXPECT_EQ(error_text(build(full_text({"a"}))),
            "schema error: duplicate persistent retrieval ID");
  must_run(db_, "DELETE FROM docs WHERE a = 'again'");
  EXPECT_TRUE(build(full_text({"a"})));
  must_run(db_, "INSERT INTO docs VALUES (NULL, 'x', NULL, NULL)");
  EXPECT_EQ(error_text(build(full_text({"a"}))),
            "schema error: persistent retrieval IDs must be unique signed integers");
  must_run(db_, "DELETE FROM docs WHERE id IS NULL");
  // Column a holds the integer 17, a non-TEXT value in an indexed column.
  must_run(db_, "INSERT INTO docs VALUES (9, 17, NULL, NULL)");
  EXPECT_EQ(error_text(build(full_text({"a"}))),
            "schema error: full-text columns must be TEXT or NULL");
}

// 99,998 inserted rows plus 2 make exactly 100,000 stored versions, and the build passes at that
// count. DELETE only ends a version, so the count and the result stay the same. UPDATE stores one
// more version, so 100,001 are scanned and the build is refused.
TEST_F(IndexBuild, EveryStoredVersionCountsAgainstTheScanLimit) {
  must_run(db_, "CREATE TABLE big (id, a)");
  must_run(db_, "BEGIN");
  std::string values;
  // Rows are batched so that no single INSERT statement grows much past 60,000 characters; all of
  // them go into one transaction.
  for (int i = 0; i < 99998; ++i) {
    values += (values.empty() ? "" : ",") + ("(" + std::to_string(i + 10) + ", 'w')");
    if (values.size() > 60000) {
      must_run(db_, "INSERT INTO big VALUES " + values);
      values.clear();
    }
  }
  if (!values.empty()) must_run(db_, "INSERT INTO big VALUES " + values);
  // Ended versions stay stored: two visible rows over 100,000 versions.
  must_run(db_, "DELETE FROM big WHERE id >= 10");
  must_run(db_, "INSERT INTO big VALUES (1, 'x'), (2, 'y')");
  must_run(db_, "COMMIT");
  // 99,998 deleted versions plus the 2 live rows.
  ASSERT_EQ(db_.tables.at("big").row_versions, 100000u);
  auto built = build(full_text({"a"}, "big"));
  ASSERT_TRUE(built) << format_error(built.error());
  // A deleted version is still stored and still scanned.
  must_run(db_, "DELETE FROM big WHERE id = 1");
  EXPECT_EQ(error_text(build(full_text({"a"}, "big"))), "<ok>");
  must_run(db_, "UPDATE big SET a = 'z' WHERE id = 2");
  EXPECT_EQ(error_text(build(full_text({"a"}, "big"))),
            "query resource limit exceeded: scanned more than 100000 rows");
}

}  // namespace
}  // namespace zq
