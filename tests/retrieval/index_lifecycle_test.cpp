// CREATE INDEX ... USING and DROP INDEX: the guards and refusals that come before anything
// changes, on every kind of database.
#include "retrieval/index_lifecycle.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "db/image/image.h"
#include "db/open/open.h"
#include "db/txn/commit_log.h"
#include "support/error_text.h"
#include "support/scratch_dir.h"
#include "support/sql_session.h"

namespace zq {
namespace {

using testing::error_text;
using testing::must_run;
using testing::run_sql;

// Shared by the duplicate-ID case and the read-only refusal.
constexpr const char* kCreateFullText =
    "CREATE INDEX ft ON docs USING FULLTEXT (body) WITH (id_column = 'id')";

// The two rows share ID 1, so any full-text build that gets as far as the rows fails. Each case
// must leave no index and no open transaction. IF NOT EXISTS does not skip the build here, because
// no ft exists yet. In the vector case the body text is not a JSON array, and the parser's message
// passes through as a schema error.
TEST(IndexLifecycleRefusals, NothingChangesWhenTheBuildFails) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE docs (id, body)");
  must_run(db, "INSERT INTO docs VALUES (1, 'fox'), (1, 'dog')");
  // Compared at the end: neither the refusals nor the DROP IF EXISTS no-op move the clock.
  const uint64_t clock = db.clock;
  struct Case {
    std::string sql;
    std::string expected;
  };
  const Case cases[] = {
      {"CREATE INDEX ft ON nope USING FULLTEXT (body) WITH (id_column = 'id')",
       "table not found: nope"},
      {"CREATE INDEX ft ON docs USING FULLTEXT (body) WITH (id_column = 'key')",
       "schema error: no column `key`"},
      {"CREATE INDEX ft ON docs USING FULLTEXT (body, title) WITH (id_column = 'id')",
       "schema error: no column `title`"},
      {kCreateFullText, "schema error: duplicate persistent retrieval ID"},
      {"CREATE INDEX IF NOT EXISTS ft ON docs USING FULLTEXT (body) WITH (id_column = 'id')",
       "schema error: duplicate persistent retrieval ID"},
      {"CREATE INDEX v ON docs USING VECTOR (body) WITH (id_column = 'id', metric = 'cosine', "
       "dimensions = 2)",
       "schema error: expected ident at line 1 column 2"},
      {"DROP INDEX ft", "schema error: retrieval index `ft` does not exist"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(run_sql(db, c.sql)), c.expected) << c.sql;
    EXPECT_TRUE(db.retrieval_indexes.empty());
    EXPECT_FALSE(db.transaction.is_open());
  }
  must_run(db, "DROP INDEX IF EXISTS ft");
  EXPECT_EQ(db.clock, clock);
}

class IndexLifecycleFiles : public testing_platform::ScratchDirTest {};

// An opened image is read-only. CREATE and DROP get that error, while DROP IF EXISTS of an absent
// index is accepted and changes nothing.
TEST_F(IndexLifecycleFiles, ReadOnlyImageRefusesCreateAndDrop) {
  Database source = open_memory();
  must_run(source, "CREATE TABLE docs (id, body)");
  must_run(source, "INSERT INTO docs VALUES (1, 'fox')");
  auto image = export_image(source);
  ASSERT_TRUE(image);
  put(at("db.zqdb"), *image);
  auto db = open_image(at("db.zqdb"));
  ASSERT_TRUE(db) << error_text(db);
  // Built from the same error value, so the test does not restate its wording.
  const std::string read_only = error_text(Status(fail(DbError::read_only())));
  EXPECT_EQ(error_text(run_sql(*db, kCreateFullText)), read_only);
  EXPECT_EQ(error_text(run_sql(*db, "DROP INDEX ft")), read_only);
  must_run(*db, "DROP INDEX IF EXISTS ft");
  EXPECT_TRUE(db->retrieval_indexes.empty());
}

// With the commit log on, the direct create and drop calls, made outside any transaction, are
// refused and leave no index.
TEST_F(IndexLifecycleFiles, LoggedWorkspaceNeedsATransaction) {
  auto db = open_workspace(at("ws"));
  ASSERT_TRUE(db) << error_text(db);
  must_run(*db, "CREATE TABLE docs (id, body)");
  ASSERT_TRUE(enable_commit_log(*db, {}));
  const RetrievalIndexDefinition definition{
      "ft", "docs", "id", {RetrievalIndexKind::FullText{{"body"}}}};
  const std::string refused =
      "transaction error: low-level mutations on a logged workspace require an explicit "
      "transaction; SQL queries are atomic automatically";
  EXPECT_EQ(error_text(create_retrieval_index(*db, definition)), refused);
  EXPECT_EQ(error_text(drop_retrieval_index(*db, "ft")), refused);
  EXPECT_TRUE(db->retrieval_indexes.empty());
}

}  // namespace
}  // namespace zq
