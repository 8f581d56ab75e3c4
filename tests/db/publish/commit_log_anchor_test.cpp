// The sequence anchor of a logged publish, and a journaled transaction through the real catalog
// publish: BEGIN's journal, row writes, the atomic publish carrying the journal's sequence, the
// commit into the log, and the open that checks the log against the manifest.
#include "db/publish/commit_log_anchor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "db/catalog/manifest.h"
#include "db/open/open.h"
#include "db/publish/publish.h"
#include "db/write/row_writes.h"
#include "journal/commit_log_history.h"
#include "journal/page_journal.h"
#include "platform/file_ops.h"
#include "support/database_fixture.h"
#include "support/error_text.h"
#include "support/scratch_dir.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::create_table;
using testing::error_text;
using testing::visible_rows;

class CommitLogAnchorTest : public testing_platform::ScratchDirTest {
 protected:
  fs::path ws() const { return dir_ / "ws"; }

  ManifestMeta manifest_on_disk() const {
    Result<std::vector<uint8_t>> bytes = read_file(ws() / kManifestFileName);
    EXPECT_TRUE(bytes);
    Result<ManifestMeta> meta = parse_manifest_meta(*bytes);
    EXPECT_TRUE(meta) << error_text(meta);
    return meta ? *meta : ManifestMeta{};
  }

  // What enabling the commit log does to the handle.
  static void enable_log(Database& db) {
    db.commit_log = CommitLogLimits{};
    db.manifest_durable = false;
    if (db.format_version < 8) db.format_version = 7;
  }

  // What BEGIN leaves in the handle besides the journal (the lock is not needed here).
  static void enter_transaction(Database& db) {
    db.autopublish = false;
    db.transaction.state = WorkspaceTransaction{};
  }
  static void leave_transaction(Database& db) {
    db.autopublish = true;
    db.transaction.state = std::monostate{};
  }

  static Status atomic_publish(Database& db) {
    db.atomic_manifest = true;
    Status published = publish_catalog(db);
    db.atomic_manifest = false;
    return published;
  }
};

TEST_F(CommitLogAnchorTest, JournaledTransactionsAdvanceTheAnchorAndTheLog) {
  Result<Database> db = open_workspace(ws());
  ASSERT_TRUE(db) << error_text(db);
  enable_log(*db);
  create_table(*db, "t", {"a"});  // autopublish: a logged publish anchored at the head, 0
  EXPECT_EQ(manifest_on_disk().commit_sequence, 0u);

  for (uint64_t sequence = 1; sequence <= 2; ++sequence) {
    enter_transaction(*db);
    ASSERT_TRUE(atomic_publish(*db));
    ASSERT_TRUE(prepare_page_journal(*db->cache.store().development(), *db->commit_log));
    {
      Status appended = append_row(*db, "t", {Value::integer(static_cast<int64_t>(sequence))});
      ASSERT_TRUE(appended) << error_text(appended);
    }
    ASSERT_TRUE(atomic_publish(*db));
    EXPECT_EQ(manifest_on_disk().commit_sequence, sequence);
    ASSERT_TRUE(commit_page_journal(*db->cache.store().development()));
    leave_transaction(*db);
  }
  Result<std::vector<ChangeCommit>> stream = read_changes_since(ws(), 0, 10);
  ASSERT_TRUE(stream) << error_text(stream);
  ASSERT_EQ(stream->size(), 2u);
  EXPECT_EQ((*stream)[1].sequence, 2u);
  EXPECT_EQ(publish_commit_sequence(*db).value(), 2u);

  Result<Database> reopened = open_workspace(ws());
  ASSERT_TRUE(reopened) << error_text(reopened);
  EXPECT_TRUE(reopened->commit_log.has_value());
  EXPECT_EQ(visible_rows(*reopened, "t").size(), 2u);
}

TEST_F(CommitLogAnchorTest, AnOpenAfterAnUncommittedJournalRollsItBack) {
  {
    Result<Database> db = open_workspace(ws());
    ASSERT_TRUE(db);
    create_table(*db, "t", {"a"});
    {
      Status appended = append_row(*db, "t", {Value::integer(1)});
      ASSERT_TRUE(appended) << error_text(appended);
    }
    enable_log(*db);
    enter_transaction(*db);
    ASSERT_TRUE(atomic_publish(*db));
    ASSERT_TRUE(prepare_page_journal(*db->cache.store().development(), *db->commit_log));
    {
      Status appended = append_row(*db, "t", {Value::integer(2)});
      ASSERT_TRUE(appended) << error_text(appended);
    }
    ASSERT_TRUE(atomic_publish(*db));  // published, never committed: the handle goes away
  }
  Result<Database> reopened = open_workspace(ws());
  ASSERT_TRUE(reopened) << error_text(reopened);
  EXPECT_EQ(visible_rows(*reopened, "t").size(), 1u);
  EXPECT_EQ(manifest_on_disk().commit_sequence, 0u);
  EXPECT_FALSE(fs::exists(ws() / ".zq-log/active"));
}

}  // namespace
}  // namespace zq
