// Persistent retrieval indexes kept current through SQL: CREATE/DROP with their IF [NOT] EXISTS
// rules and the 16-index limit, upkeep through INSERT, UPDATE and DELETE (compared after each
// write with an index built afresh from the table), the 100,000-version cap, failed writes and
// ROLLBACK restoring index and table together, DROP TABLE, and the same on a workspace in both
// transaction modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "base/hash.h"
#include "db/publish/publish.h"
#include "db/txn/txn_workspace.h"
#include "retrieval/execute_request.h"
#include "retrieval/index_build.h"
#include "search/text_corpus.h"
#include "search/vector_index.h"
#include "support/error_text.h"
#include "support/sql_session.h"

namespace zq {
namespace {

using testing::error_text;
using testing::must_mutate;
using testing::must_run;
using testing::must_select;
using testing::Rows;
using testing::run_sql;

constexpr const char* kCreate =
    "CREATE INDEX ft ON docs USING FULLTEXT (title, body) WITH (id_column = 'id')";

// The index as it stands must equal one built from the table now: same documents, same sources.
void expect_index_matches_table(Database& db, const std::string& name) {
  // A failed ASSERT here returns only from this helper, so the calling test goes on and reports
  // its own later checks as well.
  const auto held = db.retrieval_indexes.find(name);
  ASSERT_NE(held, db.retrieval_indexes.end()) << name;
  // Builds with the held index's own definition and the database clock, so any difference in
  // sources or bytes means incremental upkeep drifted from what the current table rows give.
  auto fresh =
      build_retrieval_index(db.cache, db.blobs, db.tables, held->second.definition, db.clock);
  ASSERT_TRUE(fresh) << format_error(fresh.error());
  EXPECT_EQ(held->second.sources, fresh->sources) << name;
  EXPECT_EQ(held->second.source_bytes, fresh->source_bytes) << name;
  // The body is a variant: full-text indexes compare ids, vocabulary and token total, the other
  // kind only vector ids; std::get on the fresh body throws if the two builds disagree on kind.
  if (const auto* corpus = std::get_if<TextCorpus>(&held->second.body)) {
    const auto& rebuilt = std::get<TextCorpus>(fresh->body);
    EXPECT_EQ(corpus->document_ids(), rebuilt.document_ids()) << name;
    EXPECT_EQ(corpus->vocabulary(), rebuilt.vocabulary()) << name;
    EXPECT_EQ(corpus->total_tokens(), rebuilt.total_tokens()) << name;
  } else {
    EXPECT_EQ(std::get<VectorIndex>(held->second.body).ids(),
              std::get<VectorIndex>(fresh->body).ids());
  }
}

// `index` is a raw JSON fragment placed before the closing brace: empty runs the search
// transiently over the SELECT rows, `,"index":"ft"` names the persistent index. `sql` is spliced
// in unescaped, so it must hold no double quotes.
std::string search(Database& db, const std::string& sql, const std::string& index) {
  const std::string request = R"({"kind":"full_text","sql":")" + sql +
                              R"(","id_column":"id","text_columns":["title","body"],)"
                              R"("query":"fox","limit":10)" + index + "}";
  Result<std::string> hits =
      execute_retrieval_request(db, request, kRequestQueryLimits, nullptr, std::nullopt);
  // Errors come back as text with a prefix, so comparing two searches also compares their
  // failures.
  return hits ? *hits : "error: " + format_error(hits.error());
}

// Rows are inserted before the index is created, so ft starts built from three documents,
// including row 2 whose title is NULL but whose body is text.
class MemoryUpkeep : public ::testing::Test {
 protected:
  void SetUp() override {
    must_run(db_, "CREATE TABLE docs (id, title, body, note)");
    must_run(db_,
             "INSERT INTO docs VALUES (1, 'fox', 'quick brown fox', NULL), (2, NULL, 'lazy dog', "
             "NULL), (3, 'cat', 'a fox in a box', 'x')");
    must_run(db_, kCreate);
  }
  const PersistentRetrievalIndex& index(const std::string& name = "ft") {
    return db_.retrieval_indexes.at(name);
  }
  Database db_ = open_memory();
};

TEST_F(MemoryUpkeep, CreateBuildsFromTheTableAndDropRemoves) {
  expect_index_matches_table(db_, "ft");
  EXPECT_EQ(index().document_count(), 3u);
  EXPECT_EQ(index().rebuild_count, 0u);
  EXPECT_FALSE(db_.transaction.is_open());

  // IF NOT EXISTS with the same definition does nothing; anything else conflicts.
  const uint64_t generation = index().generation;
  must_run(db_, "CREATE INDEX IF NOT EXISTS ft ON docs USING FULLTEXT (title, body) WITH "
                "(id_column = 'id')");
  EXPECT_EQ(index().generation, generation);
  const std::string conflict = "schema error: conflicting named retrieval index";
  // Each conflicts differently: a plain CREATE on an existing name, the same columns in another
  // order, and a different index kind.
  for (const char* sql :
       {kCreate,
        "CREATE INDEX IF NOT EXISTS ft ON docs USING FULLTEXT (body, title) WITH (id_column = "
        "'id')",
        "CREATE INDEX IF NOT EXISTS ft ON docs USING VECTOR (body) WITH (id_column = 'id', "
        "metric = 'cosine', dimensions = 2)"}) {
    EXPECT_EQ(error_text(run_sql(db_, sql)), conflict) << sql;
  }

  // After the drop the map is empty; a second plain DROP fails, while IF EXISTS succeeds silently.
  must_run(db_, "DROP INDEX ft");
  EXPECT_TRUE(db_.retrieval_indexes.empty());
  EXPECT_EQ(error_text(run_sql(db_, "DROP INDEX ft")),
            "schema error: retrieval index `ft` does not exist");
  must_run(db_, "DROP INDEX IF EXISTS ft");
  // Writes to a table without an index need no transaction and touch no index.
  must_mutate(db_, "INSERT INTO docs VALUES (4, 1, 2, 3)");
}

TEST_F(MemoryUpkeep, SixteenIndexesAtMost) {
  // Starts at 1 because the fixture already holds ft, so fifteen more make exactly sixteen.
  for (int i = 1; i < 16; ++i) {
    must_run(db_, "CREATE INDEX ft" + std::to_string(i) +
                      " ON docs USING FULLTEXT (body) WITH (id_column = 'id')");
  }
  ASSERT_EQ(db_.retrieval_indexes.size(), 16u);
  // The seventeenth CREATE is refused, and the count checked next shows it left nothing behind.
  EXPECT_EQ(error_text(run_sql(db_, "CREATE INDEX zz ON docs USING FULLTEXT (body) WITH "
                                    "(id_column = 'id')")),
            "query resource limit exceeded: at most 16 persistent retrieval indexes per database");
  EXPECT_EQ(db_.retrieval_indexes.size(), 16u);
  // All sixteen follow a write.
  must_mutate(db_, "INSERT INTO docs VALUES (9, 'fox', 'fox', NULL)");
  // Every index on the table, not just the first, must reflect the one inserted row.
  for (const auto& [name, held] : db_.retrieval_indexes) expect_index_matches_table(db_, name);
}

TEST_F(MemoryUpkeep, InsertUpdateDeleteKeepTheIndexCurrent) {
  must_mutate(db_, "INSERT INTO docs VALUES (4, 'fox', NULL, NULL)");
  expect_index_matches_table(db_, "ft");
  // An indexed write stamps the index generation with the database clock.
  EXPECT_EQ(index().generation, db_.clock);
  // Row 6 has both indexed columns NULL; it still must be handled as the fresh build handles it.
  must_mutate(db_, "INSERT INTO docs VALUES (5, NULL, 'red fox', NULL), (6, NULL, NULL, NULL)");
  expect_index_matches_table(db_, "ft");
  must_mutate(db_, "UPDATE docs SET body = 'no more' WHERE id = 1");
  expect_index_matches_table(db_, "ft");
  EXPECT_EQ(index().generation, db_.clock);
  must_mutate(db_, "DELETE FROM docs WHERE id = 3");
  expect_index_matches_table(db_, "ft");
  // Rows 1..6 less 3, then less 5 and 6, leave 1, 2 and 4: the three documents checked next.
  must_mutate(db_, "DELETE FROM docs WHERE id > 4");
  expect_index_matches_table(db_, "ft");
  EXPECT_EQ(index().document_count(), 3u);
  // The persistent index must answer exactly as a transient search over the same SELECT.
  EXPECT_EQ(search(db_, "SELECT * FROM docs", R"(,"index":"ft")"),
            search(db_, "SELECT * FROM docs", ""));
}

TEST_F(MemoryUpkeep, UpdateOfOtherColumnsChangesNeitherGenerationNorPendingFlag) {
  const uint64_t generation = index().generation;
  const bool pending = index().pending_write;
  const auto sources = index().sources;
  // All three rows match id > 0, so three rows change, yet only the unindexed note column moves.
  EXPECT_EQ(must_mutate(db_, "UPDATE docs SET note = 'seen' WHERE id > 0"), 3u);
  EXPECT_EQ(index().generation, generation);
  EXPECT_EQ(index().pending_write, pending);
  EXPECT_EQ(index().sources, sources);
  // Setting an indexed column to the value it holds is no change either.
  must_mutate(db_, "UPDATE docs SET title = 'cat' WHERE id = 3");
  EXPECT_EQ(index().generation, generation);
}

TEST_F(MemoryUpkeep, UpdateOfTheIdMovesTheDocument) {
  // Changing the id column removes document 1 and adds document 10 rather than editing in place.
  must_mutate(db_, "UPDATE docs SET id = 10 WHERE id = 1");
  expect_index_matches_table(db_, "ft");
  EXPECT_FALSE(index().sources.contains(1));
  EXPECT_TRUE(index().sources.contains(10));
  EXPECT_EQ(search(db_, "SELECT * FROM docs", R"(,"index":"ft")"),
            search(db_, "SELECT * FROM docs", ""));
}

TEST_F(MemoryUpkeep, FailedWriteRollsBackIndexAndTable) {
  const Rows before = must_select(db_, "SELECT * FROM docs");
  const auto sources = index().sources;
  struct Case {
    std::string sql;
    std::string expected;
  };
  // Every case fails on the index, not the table: a non-text title, an insert whose second row
  // repeats existing id 2, a NULL id, an update onto id 2, and a non-text title over two rows.
  const Case cases[] = {
      {"INSERT INTO docs VALUES (7, 5, NULL, NULL)",
       "schema error: full-text columns must be TEXT or NULL"},
      {"INSERT INTO docs VALUES (7, 'ok', NULL, NULL), (2, 'again', NULL, NULL)",
       "schema error: duplicate persistent retrieval ID"},
      {"INSERT INTO docs VALUES (NULL, 'no id', NULL, NULL)",
       "schema error: persistent retrieval IDs must be unique signed integers"},
      {"UPDATE docs SET id = 2 WHERE id = 1", "schema error: duplicate persistent retrieval ID"},
      {"UPDATE docs SET title = 4 WHERE id > 1",
       "schema error: full-text columns must be TEXT or NULL"},
  };
  // After each refusal the table rows, the index sources and a fresh build must all still agree
  // with the state before it.
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(run_sql(db_, c.sql)), c.expected) << c.sql;
    EXPECT_EQ(must_select(db_, "SELECT * FROM docs"), before) << c.sql;
    EXPECT_EQ(index().sources, sources) << c.sql;
    expect_index_matches_table(db_, "ft");
  }

  // Inside an explicit transaction the failure rolls the whole transaction back.
  must_run(db_, "BEGIN");
  // Row 8 succeeds inside the transaction; the later failure closes the transaction and takes row
  // 8 away too.
  must_mutate(db_, "INSERT INTO docs VALUES (8, 'fox', NULL, NULL)");
  EXPECT_EQ(error_text(run_sql(db_, "INSERT INTO docs VALUES (9, 9, NULL, NULL)")),
            "schema error: full-text columns must be TEXT or NULL");
  EXPECT_FALSE(db_.transaction.is_open());
  EXPECT_EQ(must_select(db_, "SELECT * FROM docs"), before);
  EXPECT_EQ(index().sources, sources);
}

TEST_F(MemoryUpkeep, RollbackRestoresCreatedDroppedAndMaintainedIndexes) {
  const auto sources = index().sources;
  must_run(db_, "BEGIN");
  must_mutate(db_, "INSERT INTO docs VALUES (4, 'fox', NULL, NULL)");
  must_run(db_, "DROP INDEX ft");
  must_run(db_, "CREATE INDEX other ON docs USING FULLTEXT (body) WITH (id_column = 'id')");
  // Inside the transaction only `other` exists, since ft was dropped.
  EXPECT_EQ(db_.retrieval_indexes.size(), 1u);
  must_run(db_, "ROLLBACK");
  // ROLLBACK brings ft back with its pre-insert sources and removes `other`.
  ASSERT_EQ(db_.retrieval_indexes.size(), 1u);
  EXPECT_EQ(index().sources, sources);
  expect_index_matches_table(db_, "ft");

  must_run(db_, "BEGIN");
  must_run(db_, "CREATE INDEX other ON docs USING FULLTEXT (body) WITH (id_column = 'id')");
  must_mutate(db_, "DELETE FROM docs WHERE id = 2");
  // COMMIT keeps both indexes, each reflecting the deleted row 2.
  must_run(db_, "COMMIT");
  EXPECT_EQ(db_.retrieval_indexes.size(), 2u);
  expect_index_matches_table(db_, "ft");
  expect_index_matches_table(db_, "other");
}

// Every blob's bytes, in entry order, each checked against its digest.
std::vector<std::vector<uint8_t>> blob_bytes(const Database& db) {
  // A failed read is skipped, leaving the vector shorter, so comparisons with it fail as well as
  // the EXPECT.
  std::vector<std::vector<uint8_t>> bytes;
  for (uint64_t i = 0; i < db.blobs.entry_count(); ++i) {
    Result<std::span<const uint8_t>> entry = db.blobs.read_entry(i);
    EXPECT_TRUE(entry && blake3(*entry) == db.blobs.entry_digest(i)) << "blob " << i;
    if (entry) bytes.emplace_back(entry->begin(), entry->end());
  }
  return bytes;
}

// A memory transaction's snapshot shares the blob bytes with the database: a ROLLBACK after
// indexed writes (each publish adds an envelope blob) must give back exactly the rows, hits and
// blobs of BEGIN, and a COMMIT must leave every blob the database holds intact.
TEST_F(MemoryUpkeep, RollbackAfterIndexedWritesRestoresRowsHitsAndBlobsExactly) {
  // Autocommitted indexed writes first: each one's own snapshot came and went.
  for (int id = 10; id < 13; ++id) {
    // Ids 10..12 are autocommitted, so any blobs they add are part of the baseline captured below.
    must_mutate(db_, "INSERT INTO docs VALUES (" + std::to_string(id) +
                         ", 'fox " + std::to_string(id) + "', 'a longer body about a fox', NULL)");
  }
  const Rows rows = must_select(db_, "SELECT * FROM docs");
  const std::string hits = search(db_, "SELECT * FROM docs", R"(,"index":"ft")");
  const auto blobs = blob_bytes(db_);
  const auto published = index().published;

  // One transaction holds a single insert, the other mixes insert, update, delete and two
  // publishes inside it.
  const std::vector<std::vector<std::string>> transactions = {
      {"INSERT INTO docs VALUES (20, 'fox', 'one more fox with a long enough body', NULL)"},
      {"INSERT INTO docs VALUES (21, 'fox', 'yet another fox with a long body', NULL)",
       "UPDATE docs SET body = 'the fox left for a much longer while' WHERE id = 1",
       "DELETE FROM docs WHERE id = 3", "PUBLISH",
       "INSERT INTO docs VALUES (22, NULL, 'and a last fox, published again', NULL)", "PUBLISH"},
  };
  for (const auto& writes : transactions) {
    must_run(db_, "BEGIN");
    for (const std::string& sql : writes) {
      if (sql == "PUBLISH") {
        ASSERT_TRUE(publish_catalog(db_));  // an envelope blob of the transaction's own
      } else {
        must_mutate(db_, sql);
      }
    }
    // Each transaction must have added blobs, or the rollback check below would prove nothing.
    EXPECT_GT(db_.blobs.entry_count(), blobs.size());
    must_run(db_, "ROLLBACK");
    EXPECT_EQ(must_select(db_, "SELECT * FROM docs"), rows);
    EXPECT_EQ(search(db_, "SELECT * FROM docs", R"(,"index":"ft")"), hits);
    // Rollback must truncate the blob store back to the same entries with the same bytes, not
    // merely hide them.
    EXPECT_EQ(blob_bytes(db_), blobs);
    EXPECT_EQ(index().published, published);
    expect_index_matches_table(db_, "ft");
  }

  must_run(db_, "BEGIN");
  must_mutate(db_, "INSERT INTO docs VALUES (30, 'fox', 'a committed fox with a long body', NULL)");
  must_run(db_, "COMMIT");
  const auto committed = blob_bytes(db_);
  // A committed write only appends: the pre-commit blobs stay first and byte-for-byte unchanged.
  ASSERT_GT(committed.size(), blobs.size());
  EXPECT_TRUE(std::equal(blobs.begin(), blobs.end(), committed.begin()));
  expect_index_matches_table(db_, "ft");
}

// Dropping docs removes ft with it, while the index on the other table stays.
TEST_F(MemoryUpkeep, DropTableRemovesItsIndexes) {
  must_run(db_, "CREATE TABLE kept (id, body)");
  must_run(db_, "CREATE INDEX k ON kept USING FULLTEXT (body) WITH (id_column = 'id')");
  must_run(db_, "DROP TABLE docs");
  EXPECT_EQ(db_.retrieval_indexes.size(), 1u);
  EXPECT_TRUE(db_.retrieval_indexes.contains("k"));
}

// Both writes change the index: after the insert, update and delete, only ids 1 and 3 remain.
TEST(VectorUpkeep, VectorIndexFollowsWritesAndAnswersLikeTheTransientPath) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE vecs (id, v, tag)");
  must_run(db, "INSERT INTO vecs VALUES (1, '[1,0]', 'a'), (2, '[0,1]', 'b')");
  must_run(db, "CREATE INDEX near ON vecs USING VECTOR (v) WITH (id_column = 'id', metric = "
               "'cosine', dimensions = 2)");
  must_mutate(db, "INSERT INTO vecs VALUES (3, '[1,1]', 'c')");
  must_mutate(db, "UPDATE vecs SET v = '[0.5,-1]' WHERE id = 1");
  must_mutate(db, "DELETE FROM vecs WHERE id = 2");
  expect_index_matches_table(db, "near");
  // A zero vector is refused under cosine, and a three-component vector against the declared two;
  // neither changes the index.
  EXPECT_EQ(error_text(run_sql(db, "INSERT INTO vecs VALUES (4, '[0,0]', 'd')")),
            "schema error: vectors must be finite and cosine vectors nonzero");
  EXPECT_EQ(error_text(run_sql(db, "UPDATE vecs SET v = '[1,2,3]' WHERE id = 3")),
            "schema error: vector dimensions differ from the index declaration");
  expect_index_matches_table(db, "near");
  EXPECT_EQ(std::get<VectorIndex>(db.retrieval_indexes.at("near").body).ids(),
            (std::vector<int64_t>{1, 3}));
  // The filter tag <> 'x' passes every row, so the persistent and transient paths search the same
  // set.
  auto request = [](const std::string& index) {
    return R"({"kind":"vector","sql":"SELECT * FROM vecs WHERE tag <> 'x'","id_column":"id",)"
           R"("vector_column":"v","query":[1,0.25],"metric":"cosine","limit":5)" + index + "}";
  };
  auto run = [&](const std::string& text) {
    Result<std::string> hits =
        execute_retrieval_request(db, text, kRequestQueryLimits, nullptr, std::nullopt);
    return hits ? *hits : "error: " + format_error(hits.error());
  };
  EXPECT_EQ(run(request(R"(,"index":"near")")), run(request("")));
}

// Ended versions count toward the cap: 99,990 rows are inserted in one transaction and then
// deleted, and the ten indexed inserts bring retained versions to exactly 100,000.
TEST(VersionCap, InsertAndUpdateStopAtTheCapWhileDeleteGoesOn) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE docs (id, body)");
  must_run(db, "BEGIN");
  std::string values;
  for (int i = 0; i < 99990; ++i) {
    // Ids start at 100 so the later inserts of ids 0..9 do not collide with them.
    values += (values.empty() ? "" : ",") + ("(" + std::to_string(i + 100) + ", 'w')");
    // Batches are flushed once the VALUES text passes 60,000 characters, and always at the last
    // row so none are left unsent.
    if (values.size() > 60000 || i == 99989) {
      must_run(db, "INSERT INTO docs VALUES " + values);
      values.clear();
    }
  }
  must_run(db, "DELETE FROM docs WHERE id >= 100");
  must_run(db, "COMMIT");
  must_run(db, "CREATE INDEX ft ON docs USING FULLTEXT (body) WITH (id_column = 'id')");
  for (int i = 0; i < 10; ++i) {
    must_mutate(db, "INSERT INTO docs VALUES (" + std::to_string(i) + ", 'fox')");
  }
  ASSERT_EQ(db.tables.at("docs").row_versions, 100000u);
  const std::string cap =
      "query resource limit exceeded: indexed tables are limited to 100,000 retained row versions";
  // Insert and update would each add a version past the cap, so both fail and the count is
  // unchanged.
  EXPECT_EQ(error_text(run_sql(db, "INSERT INTO docs VALUES (10, 'fox')")), cap);
  EXPECT_EQ(error_text(run_sql(db, "UPDATE docs SET body = 'dog' WHERE id = 3")), cap);
  EXPECT_EQ(db.tables.at("docs").row_versions, 100000u);
  // Delete adds no version and goes on: ids 0..4 go, leaving five documents.
  EXPECT_EQ(must_mutate(db, "DELETE FROM docs WHERE id < 5"), 5u);
  expect_index_matches_table(db, "ft");
  EXPECT_EQ(db.retrieval_indexes.at("ft").document_count(), 5u);
}

// The workspace fixture is run in both transaction modes; each test creates its own index over the
// two seeded rows.
class WorkspaceUpkeep : public testing::TxnWorkspaceTest {
 protected:
  void SetUp() override {
    TxnWorkspaceTest::SetUp();
    must_run(*db_, "CREATE TABLE docs (id, title, body, note)");
    must_run(*db_, "INSERT INTO docs VALUES (1, 'fox', 'quick brown fox', NULL), (2, NULL, "
                   "'lazy dog', NULL)");
  }
};

TEST_P(WorkspaceUpkeep, CreateAndDropInsideAndOutsideTransactions) {
  // Creating an index outside an explicit transaction leaves none open.
  must_run(*db_, kCreate);
  EXPECT_FALSE(db_->transaction.is_open());
  expect_index_matches_table(*db_, "ft");
  must_mutate(*db_, "INSERT INTO docs VALUES (3, 'fox', NULL, NULL)");
  expect_index_matches_table(*db_, "ft");
  // The refused autocommitted insert leaves the three rows and the index as they were.
  EXPECT_EQ(error_text(run_sql(*db_, "INSERT INTO docs VALUES (4, 4, NULL, NULL)")),
            "schema error: full-text columns must be TEXT or NULL");
  EXPECT_EQ(must_select(*db_, "SELECT id FROM docs").size(), 3u);
  expect_index_matches_table(*db_, "ft");

  // Rollback on a workspace must restore the dropped ft and forget the created v.
  must_run(*db_, "BEGIN");
  must_run(*db_, "DROP INDEX ft");
  must_run(*db_, "CREATE INDEX v ON docs USING FULLTEXT (body) WITH (id_column = 'id')");
  must_run(*db_, "ROLLBACK");
  EXPECT_TRUE(db_->retrieval_indexes.contains("ft"));
  EXPECT_FALSE(db_->retrieval_indexes.contains("v"));
  expect_index_matches_table(*db_, "ft");

  // Committed, ft stays dropped and v is kept current through the update made after its creation.
  must_run(*db_, "BEGIN");
  must_run(*db_, "DROP INDEX ft");
  must_run(*db_, "CREATE INDEX v ON docs USING FULLTEXT (body) WITH (id_column = 'id')");
  must_mutate(*db_, "UPDATE docs SET body = 'fox' WHERE id = 2");
  must_run(*db_, "COMMIT");
  EXPECT_FALSE(db_->retrieval_indexes.contains("ft"));
  expect_index_matches_table(*db_, "v");
  must_run(*db_, "DROP INDEX v");
  EXPECT_TRUE(db_->retrieval_indexes.empty());
}

// Each test runs once per mode, with mode_name giving readable instance names.
INSTANTIATE_TEST_SUITE_P(Modes, WorkspaceUpkeep,
                         ::testing::Values(testing::TxnMode::Marker, testing::TxnMode::Journal),
                         testing::mode_name);

}  // namespace
}  // namespace zq
