// A handle's knowledge of its commit log (CommitLogCache) against a full load of the log at
// every step of its life: the handle's own commits (with undo images and blobs), rollbacks,
// another handle's commits and prunings, an interrupted pruning, a log damaged by hand and a
// reopen. The cached view and the tree size BEGIN charges against must equal what a full load
// and a full walk find, errors included.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "db/open/open.h"
#include "db/txn/commit_log.h"
#include "db/txn/transaction.h"
#include "journal/commit_log_history.h"
#include "journal/commit_log_state.h"
#include "journal/journal_files.h"
#include "journal/workspace_lock.h"
#include "support/error_text.h"
#include "support/scratch_dir.h"
#include "support/sql_session.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::must_mutate;
using testing::must_run;
using testing::run_sql;

class CommitLogCacheTest : public testing_platform::ScratchDirTest {
 protected:
  fs::path ws() const { return dir_ / "ws"; }
  fs::path log() const { return ws() / ".zq-log"; }

  Database open_logged() {
    Result<Database> db = open_workspace(ws());
    EXPECT_TRUE(db) << error_text(db);
    if (!db) return open_memory();
    EXPECT_TRUE(enable_commit_log(*db, CommitLogLimits{}));
    return std::move(*db);
  }

  // The handle's cached view equals a full load, and the tree size BEGIN would charge equals a
  // full walk of `.zq-log`.
  void expect_same_view(Database& db, const std::string& step) {
    SCOPED_TRACE(step);
    Result<CommitLogState> full = load_commit_log_state(ws());
    Result<CommitLogState> cached = db.commit_log_cache.load(ws());
    ASSERT_EQ(error_text(cached), error_text(full));
    if (!full) return;
    EXPECT_EQ(*cached, *full);

    Result<FileLock> lock = lock_workspace(ws());
    ASSERT_TRUE(lock) << error_text(lock);
    ASSERT_TRUE(db.commit_log_cache.load(ws()));
    uint64_t visited = 0;
    Result<uint64_t> walked = scan_commit_log_tree(log(), 0, visited);
    Result<uint64_t> known = db.commit_log_cache.tree_bytes(log());
    release_workspace_lock(std::move(*lock));
    ASSERT_EQ(error_text(known), error_text(walked));
    if (walked) {
      EXPECT_EQ(*known, *walked);
    }
  }

  uint64_t head(Database& db) { return get_commit_log_status(db).value().head_sequence; }
};

TEST_F(CommitLogCacheTest, CachedViewMatchesAFullLoadThroughTheLogsLife) {
  Database a = open_logged();
  must_run(a, "CREATE TABLE t (a, b)");
  for (int i = 0; i < 3; ++i) {
    must_mutate(a, "INSERT INTO t VALUES (" + std::to_string(i) + ", 'row')");
    expect_same_view(a, "own commit " + std::to_string(i));
  }
  must_mutate(a, "INSERT INTO t VALUES (10, '" + std::string(300, 'b') + "')");
  expect_same_view(a, "own commit adding a blob");

  ASSERT_TRUE(begin_transaction(a));
  std::string many = "INSERT INTO t VALUES (100, 'many')";
  for (int i = 101; i < 400; ++i) many += ", (" + std::to_string(i) + ", 'many')";
  must_mutate(a, many);
  ASSERT_TRUE(commit_transaction(a));
  expect_same_view(a, "own commit over several pages");

  ASSERT_TRUE(begin_transaction(a));
  must_mutate(a, "INSERT INTO t VALUES (500, 'gone')");
  ASSERT_TRUE(rollback_transaction(a));
  expect_same_view(a, "own rollback");

  Result<Database> b = open_workspace(ws());
  ASSERT_TRUE(b) << error_text(b);
  ASSERT_TRUE(enable_commit_log(*b, CommitLogLimits{}));
  must_mutate(*b, "INSERT INTO t VALUES (20, 'other')");
  expect_same_view(a, "another handle's commit");
  must_mutate(a, "INSERT INTO t VALUES (21, 'after other')");
  expect_same_view(a, "own commit after another handle's");
  must_mutate(*b, "INSERT INTO t VALUES (22, 'other')");
  must_mutate(*b, "INSERT INTO t VALUES (23, 'other')");
  expect_same_view(a, "two commits of another handle");

  ASSERT_TRUE(prune_changes(*b, 2));
  expect_same_view(a, "another handle's pruning");
  must_mutate(a, "INSERT INTO t VALUES (24, 'after prune')");
  expect_same_view(a, "own commit after another handle's pruning");

  // A pruning interrupted after its checkpoint: the directories at or below it stay and still
  // count towards the retained commits and the tree size.
  const uint64_t through = head(a) - 1;
  ASSERT_TRUE(write_log_checkpoint(log(), through));
  expect_same_view(a, "interrupted pruning");
  must_mutate(a, "INSERT INTO t VALUES (25, 'over leftovers')");
  expect_same_view(a, "own commit over leftover directories");
  ASSERT_TRUE(prune_changes(a, through));
  expect_same_view(a, "own pruning finishing the interrupted one");
  must_mutate(a, "INSERT INTO t VALUES (26, 'after own prune')");
  expect_same_view(a, "own commit after own pruning");

  a = open_logged();
  expect_same_view(a, "reopen");
  must_mutate(a, "INSERT INTO t VALUES (27, 'after reopen')");
  expect_same_view(a, "own commit after reopen");
}

// After a commit of its own a handle trusts `.zq-log` to hold no journal or staging directory
// while the directory keeps its stamp; one left there since (by a process that crashed) is
// still found: staging directories are cleaned, a journal needs recovery.
TEST_F(CommitLogCacheTest, WhatAppearsInTheLogAfterAnOwnCommitIsFound) {
  for (const char* name : {"preparing", "discarded", "active"}) {
    SCOPED_TRACE(name);
    fs::remove_all(ws());
    Database a = open_logged();
    must_run(a, "CREATE TABLE t (a)");
    must_mutate(a, "INSERT INTO t VALUES (1)");
    fs::create_directory(log() / name);
    put(log() / name / "left", "x");
    Result<QueryResult> next = run_sql(a, "INSERT INTO t VALUES (2)");
    if (std::string(name) == "active") {
      ASSERT_FALSE(next);
      EXPECT_NE(error_text(next).find("needs recovery"), std::string::npos) << error_text(next);
      continue;
    }
    ASSERT_TRUE(next) << error_text(next);
    EXPECT_FALSE(fs::exists(log() / name));
    expect_same_view(a, "after the leftover");
  }
}

TEST_F(CommitLogCacheTest, DamageToTheLogDirectoryFailsLikeAFullLoad) {
  struct Case {
    const char* name;
    void (*damage)(const fs::path& log, uint64_t head);
  };
  const Case cases[] = {
      {"newest commit removed",
       [](const fs::path& log, uint64_t head) {
         fs::remove_all(log / format_journal_entry_name(head));
       }},
      {"middle commit removed",
       [](const fs::path& log, uint64_t head) {
         fs::remove_all(log / format_journal_entry_name(head - 1));
       }},
      {"commit above the anchor",
       [](const fs::path& log, uint64_t head) {
         fs::create_directory(log / format_journal_entry_name(head + 1));
       }},
      {"newest commit replaced by a file",
       [](const fs::path& log, uint64_t head) {
         fs::remove_all(log / format_journal_entry_name(head));
         std::ofstream(log / format_journal_entry_name(head)) << "x";
       }},
      {"checkpoint beyond the anchor",
       [](const fs::path& log, uint64_t head) {
         ASSERT_TRUE(write_log_checkpoint(log, head + 1));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove_all(ws(), ec);
    Database db = open_logged();
    must_run(db, "CREATE TABLE t (a)");
    must_mutate(db, "INSERT INTO t VALUES (1)");
    must_mutate(db, "INSERT INTO t VALUES (2)");
    expect_same_view(db, "before the damage");
    c.damage(log(), head(db));
    expect_same_view(db, "after the damage");
    const std::string expected = error_text(load_commit_log_state(ws()));
    ASSERT_NE(expected, "<ok>");
    EXPECT_EQ(error_text(run_sql(db, "INSERT INTO t VALUES (3)")).substr(0, expected.size()),
              expected);
  }
}

}  // namespace
}  // namespace zq
