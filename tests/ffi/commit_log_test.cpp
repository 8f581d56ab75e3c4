// The commit log through the public header: its exports' checks, the defaults behind 0, the
// status JSON, the change stream of real commits as one JSON array, and pruning with what a
// consumer behind the checkpoint is told.
#include <gtest/gtest.h>

#include <string>

#include "ffi/ffi_fixture.h"

namespace zq_ffi_test {
namespace {

using CommitLog = ScratchTest;

// The search resumes one byte after each match, so overlapping occurrences are counted too.
size_t count_of(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The null-handle texts differ by export: enable and prune say "db handle is NULL", while status
// and changes say "null handle". Tests must match each text exactly.
TEST_F(CommitLog, NullHandlesAndHandlesWithoutAWorkspaceAreRefused) {
  EXPECT_EQ(zq_enable_commit_log(nullptr, 0, 0, 0), 0);
  EXPECT_EQ(last_error(), "zq_enable_commit_log: db handle is NULL");
  EXPECT_EQ(take(zq_commit_log_status(nullptr)), "<null>");
  EXPECT_EQ(last_error(), "zq_commit_log_status: null handle");
  EXPECT_EQ(take(zq_changes_since(nullptr, 0, 1)), "<null>");
  EXPECT_EQ(last_error(), "zq_changes_since: null handle");
  EXPECT_EQ(zq_prune_changes(nullptr, 0), 0);
  EXPECT_EQ(last_error(), "zq_prune_changes: db handle is NULL");

  // An in-memory handle is refused in different ways. Status reports that the log is not enabled,
  // because enabling failed. Changes and prune report the missing workspace.
  Db memory(zq_open_memory());
  EXPECT_EQ(zq_enable_commit_log(memory, 0, 0, 0), 0);
  EXPECT_EQ(last_error(), "transaction error: commit log requires a filesystem workspace");
  EXPECT_EQ(take(zq_commit_log_status(memory)), "<null>");
  EXPECT_EQ(last_error(),
            "transaction error: commit log is not enabled; call enable_commit_log first");
  EXPECT_EQ(take(zq_changes_since(memory, 0, 1)), "<null>");
  EXPECT_EQ(last_error(), "transaction error: change stream requires a filesystem workspace");
  EXPECT_EQ(zq_prune_changes(memory, 0), 0);
  EXPECT_EQ(last_error(), "transaction error: change stream requires a filesystem workspace");
}

// Each 0 is replaced by its own default. Giving only max_retained_bytes, as below, leaves the
// other two limits at their defaults.
TEST_F(CommitLog, ZeroLimitsTakeTheirDefaultsOneByOne) {
  Db db(zq_open_dev(at("ws").c_str()));
  ASSERT_NE(db.get(), nullptr) << last_error();
  ASSERT_EQ(zq_enable_commit_log(db, 0, 0, 0), 1) << last_error();
  EXPECT_EQ(take(zq_commit_log_status(db)),
            R"({"head_sequence":0,"pruned_through":0,"retained_commits":0,"retained_bytes":0,)"
            R"("limits":{"max_transaction_bytes":67108864,"max_retained_bytes":268435456,)"
            R"("max_retained_commits":4096}})");
  ASSERT_EQ(zq_enable_commit_log(db, 0, 100000000, 0), 1) << last_error();
  EXPECT_NE(take(zq_commit_log_status(db))
                .find(R"("limits":{"max_transaction_bytes":67108864,"max_retained_bytes":)"
                      R"(100000000,"max_retained_commits":4096})"),
            std::string::npos);
  // Limits are checked after the defaults are filled in.
  EXPECT_EQ(zq_enable_commit_log(db, 0, 1024, 0), 0);
  EXPECT_EQ(last_error(), "query resource limit exceeded: invalid commit-log limits");
  // 268435457 is one more than the default max_retained_bytes shown above. With the other two
  // limits defaulted, it is refused.
  EXPECT_EQ(zq_enable_commit_log(db, 268435457, 0, 0), 0);
  EXPECT_EQ(last_error(), "query resource limit exceeded: invalid commit-log limits");
}

TEST_F(CommitLog, ChangeStreamAndPruningFollowTheCommits) {
  Db db(zq_open_dev(at("ws").c_str()));
  ASSERT_NE(db.get(), nullptr) << last_error();
  ASSERT_EQ(zq_enable_commit_log(db, 0, 0, 0), 1) << last_error();
  // Three writing statements, each in an automatic transaction of its own.
  ASSERT_EQ(take(zq_query(db, "CREATE TABLE t (a)")), R"({"done":true})");
  ASSERT_EQ(take(zq_query(db, "INSERT INTO t VALUES (1)")), R"({"mutated":1})");
  ASSERT_EQ(take(zq_query(db, "INSERT INTO t VALUES (2)")), R"({"mutated":1})");
  // Each of the three writing statements committed separately, so the head is at sequence 3 and
  // nothing is pruned yet.
  const std::string status = take(zq_commit_log_status(db));
  ASSERT_EQ(status.rfind(R"({"head_sequence":3,"pruned_through":0,"retained_commits":3,)", 0), 0u)
      << status;

  // The cursor is the last sequence already seen, so 0 returns commits 1 to 3 and cursor 2 returns
  // only commit 3.
  const std::string all = take(zq_changes_since(db, 0, 10));
  EXPECT_EQ(all.rfind(R"([{"schema_version":1,"sequence":1,)", 0), 0u) << all.substr(0, 80);
  EXPECT_EQ(count_of(all, R"("schema_version":1)"), 3u);
  EXPECT_NE(all.find(R"({"schema_version":1,"sequence":3,)"), std::string::npos);
  const std::string last = take(zq_changes_since(db, 2, 10));
  EXPECT_EQ(count_of(last, R"("schema_version":1)"), 1u);
  // A cursor equal to the head gives an empty array, while one beyond the head is an error.
  EXPECT_EQ(take(zq_changes_since(db, 3, 10)), "[]");
  EXPECT_EQ(take(zq_changes_since(db, 4, 10)), "<null>");
  EXPECT_EQ(last_error(), "transaction error: change cursor is beyond the committed head");
  // 4097 is refused before any commit is read, even though only three exist.
  EXPECT_EQ(take(zq_changes_since(db, 0, 4097)), "<null>");
  EXPECT_EQ(last_error(), "query resource limit exceeded: change batch exceeds 4096 commits");

  // Pruning through 2 leaves only commit 3 retained. The head does not move.
  ASSERT_EQ(zq_prune_changes(db, 2), 1) << last_error();
  EXPECT_EQ(take(zq_commit_log_status(db))
                .rfind(R"({"head_sequence":3,"pruned_through":2,"retained_commits":1,)", 0),
            0u);
  // A cursor below pruned_through is refused. A cursor equal to it still works, because every
  // commit after it is retained.
  EXPECT_EQ(take(zq_changes_since(db, 1, 10)), "<null>");
  EXPECT_EQ(last_error(),
            "transaction error: change cursor 1 was pruned through 2; obtain a new base image");
  EXPECT_EQ(count_of(take(zq_changes_since(db, 2, 10)), R"("schema_version":1)"), 1u);

  // Inside an explicit transaction, both pruning and reconfiguring the log are refused. The
  // rollback ends the transaction before the handle is closed at scope exit.
  ASSERT_EQ(zq_begin_transaction(db), 1) << last_error();
  EXPECT_EQ(zq_prune_changes(db, 3), 0);
  EXPECT_EQ(last_error(), "transaction error: cannot prune during a transaction");
  EXPECT_EQ(zq_enable_commit_log(db, 0, 0, 0), 0);
  EXPECT_EQ(last_error(), "transaction error: cannot configure log during a transaction");
  ASSERT_EQ(zq_rollback_transaction(db), 1) << last_error();
}

}  // namespace
}  // namespace zq_ffi_test
