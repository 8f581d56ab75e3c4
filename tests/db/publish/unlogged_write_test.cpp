// Writes outside a transaction on a workspace without the commit log, interrupted at every file
// operation: by a failure (the handle lives on) and by the end of the process. Either way the
// workspace holds the state before the write or, past the rename of its manifest, the state after
// it; the failing handle, a second handle and a fresh open agree on it; and the next write takes
// effect alone (a DELETE that never published its end stamp stays undone after it).
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "db/open/open.h"
#include "platform/fault_injection.h"
#include "support/child_process.h"
#include "support/crash_points.h"
#include "support/error_text.h"
#include "support/scratch_dir.h"
#include "support/sql_session.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing_platform::crash_points;
using testing_platform::CrashPoint;
using testing_platform::run_in_child;

constexpr FaultOp kOps[] = {FaultOp::Read,   FaultOp::Write,  FaultOp::Fsync, FaultOp::Rename,
                            FaultOp::Create, FaultOp::Remove, FaultOp::Copy,  FaultOp::Truncate};

// Rows of about 400 bytes: nine fill a page, so the tenth starts a new one.
std::string body(int id) {
  return std::string(380, static_cast<char>('a' + id % 26)) + std::to_string(id);
}

std::string insert(int id) {
  return "INSERT INTO t VALUES (" + std::to_string(id) + ", '" + body(id) + "')";
}

struct Case {
  const char* name;
  std::vector<std::string> seed;  // after the table: run once, published
  std::string write;              // the write under test
};

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

std::vector<std::string> inserts(int from, int to) {
  std::vector<std::string> out;
  for (int id = from; id <= to; ++id) out.push_back(insert(id));
  return out;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"insert into the tail", inserts(1, 4), insert(5)},
      {"insert that starts a page", inserts(1, 9), insert(10)},
      {"delete of one row", inserts(1, 12), "DELETE FROM t WHERE id = 3"},
      {"delete on the tail", inserts(1, 12), "DELETE FROM t WHERE id = 12"},
      {"update", inserts(1, 5), "UPDATE t SET body = 'short' WHERE id < 3"},
      {"create table", inserts(1, 2), "CREATE TABLE u (k, v)"},
      {"drop table", inserts(1, 2), "DROP TABLE t"},
      {"create index", inserts(1, 6), "CREATE INDEX ON t (body)"},
  };
  return all;
}

std::string row_text(const std::vector<Value>& row) {
  std::string out = " (";
  for (const Value& v : row) {
    const std::string text = format_value_debug(v);
    // Long bodies by their start and length, so that a failure message stays readable.
    out += text.size() <= 24 ? text : text.substr(0, 16) + "~" + std::to_string(text.size());
    out += ",";
  }
  return out + ")";
}

// Every table with its rows, in a form that compares whole.
std::string state_of(Database& db) {
  // A read first catches the handle up with its workspace (it may load it again).
  (void)testing::run_sql(db, "SELECT 1");
  std::vector<std::string> names;
  for (const auto& [name, table] : db.tables) {
    std::string line = name;
    for (const auto& [column, index] : table.column_indexes) line += " [" + column + "]";
    names.push_back(line);
  }
  std::string out;
  for (const std::string& line : names) {
    out += line + ":";
    const std::string name = line.substr(0, line.find(' '));
    for (const auto& row : testing::must_select(db, "SELECT * FROM " + name)) out += row_text(row);
    out += "\n";
  }
  return out;
}

class UnloggedWrite : public testing_platform::ScratchDirTest,
                      public ::testing::WithParamInterface<Case> {
 protected:
  fs::path seed_dir() const { return dir_ / "seed"; }
  fs::path ws() const { return dir_ / "ws"; }

  void SetUp() override {
    ScratchDirTest::SetUp();
    Result<Database> db = open_workspace(seed_dir());
    ASSERT_TRUE(db) << error_text(db);
    testing::must_run(*db, "CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT)");
    for (const std::string& sql : GetParam().seed) testing::must_run(*db, sql);
    before_ = state_of(*db);
    fresh_copy();
    Result<Database> after = open_workspace(ws());
    ASSERT_TRUE(after) << error_text(after);
    testing::must_run(*after, GetParam().write);
    after_ = state_of(*after);
    ASSERT_NE(before_, after_);
  }

  void fresh_copy() {
    fs::remove_all(ws());
    fs::copy(seed_dir(), ws(), fs::copy_options::recursive);
  }

  // The state a fresh open finds, which must be the state before or after the write; then one
  // more write, which must add exactly its row to that state (in a table that exists in both).
  void expect_whole(const std::string& where) {
    Result<Database> db = open_workspace(ws());
    ASSERT_TRUE(db) << where << ": " << error_text(db);
    const std::string found = state_of(*db);
    const bool is_after = found == after_;
    ASSERT_TRUE(found == before_ || is_after) << where << "\nfound:\n"
                                              << found << "before:\n"
                                              << before_ << "after:\n"
                                              << after_;
    expect_next_write_alone(*db, where, found);
  }

  // One more write through `db`, whose workspace holds `found`: afterwards the handle and a
  // fresh open hold `found` with exactly that write added.
  void expect_next_write_alone(Database& db, const std::string& where, const std::string& found) {
    const bool has_t = db.tables.contains("t");
    Result<QueryResult> wrote =
        testing::run_sql(db, has_t ? "INSERT INTO t VALUES (99, 'next')" : "CREATE TABLE v (x)");
    ASSERT_TRUE(wrote) << where << ": " << error_text(wrote);
    std::string expected = found;
    if (has_t) {
      // The new version is the last of the chain.
      expected.insert(expected.find('\n', expected.find("t ")),
                      row_text({Value::integer(99), Value::text("next")}));
    } else {
      expected += "v:\n";
    }
    EXPECT_EQ(state_of(db), expected) << where;
    Result<Database> reopened = open_workspace(ws());
    ASSERT_TRUE(reopened) << where << ": " << error_text(reopened);
    EXPECT_EQ(state_of(*reopened), expected) << where;
  }

  std::vector<CrashPoint> points_of_write() {
    fresh_copy();
    ScopedFaultInjection injection;
    Result<Database> db = open_workspace(ws());
    EXPECT_TRUE(db) << error_text(db);
    if (!db) return {};
    injection.reset_counts();
    Result<QueryResult> ran = testing::run_sql(*db, GetParam().write);
    EXPECT_TRUE(ran) << error_text(ran);
    return crash_points(kOps, injection);
  }

  std::string before_;
  std::string after_;
};

TEST_P(UnloggedWrite, KilledAtAnyFileOperationLosesAtMostThatWrite) {
  const std::vector<CrashPoint> points = points_of_write();
  ASSERT_FALSE(points.empty());
  for (const CrashPoint& point : points) {
    const std::string where = std::string(GetParam().name) + ", killed at " + point.text();
    fresh_copy();
    const int status = run_in_child([&] {
      Result<Database> db = open_workspace(ws());
      if (!db) return 1;
      ScopedFaultInjection injection;
      point.arm(injection);
      (void)testing::run_sql(*db, GetParam().write);
      return 0;
    });
    ASSERT_EQ(status, kCrashExitCode) << where;
    expect_whole(where);
  }
}

TEST_P(UnloggedWrite, FailingAtAnyFileOperationChangesNothingAndTheHandleGoesOn) {
  const std::vector<CrashPoint> points = points_of_write();
  for (const int error : {ENOSPC, EIO}) {
    for (const CrashPoint& point : points) {
      if (point.timing == CrashTiming::After) continue;
      const std::string where =
          std::string(GetParam().name) + ", " + std::to_string(error) + " at " + point.text();
      fresh_copy();
      Result<Database> db = open_workspace(ws());
      Result<Database> other = open_workspace(ws());
      ASSERT_TRUE(db && other) << where;
      Result<QueryResult> ran = [&] {
        ScopedFaultInjection injection;
        injection.fail_nth(point.op, point.n, error);
        return testing::run_sql(*db, GetParam().write);
      }();
      // A failure past the commit point of the write's own transaction says so; the workspace
      // then holds the state before or after it, and the handle may need a reopen.
      const bool unknown = !ran && ran.error().is(ErrorKind::TransactionOutcomeUnknown);
      std::string expected = ran ? after_ : before_;
      {
        Result<Database> fresh = open_workspace(ws());
        ASSERT_TRUE(fresh) << where << ": " << error_text(fresh);
        const std::string found = state_of(*fresh);
        if (unknown && found == after_) expected = after_;
        EXPECT_EQ(found, expected) << where << ": " << (ran ? "ok" : error_text(ran));
      }
      EXPECT_EQ(state_of(*other), expected) << where;
      if (db->needs_reopen) {
        ASSERT_TRUE(unknown) << where << ": " << error_text(ran);
        db = open_workspace(ws());
        ASSERT_TRUE(db) << where;
      }
      EXPECT_EQ(state_of(*db), expected) << where << ": " << (ran ? "ok" : error_text(ran));
      expect_next_write_alone(*db, where, expected);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Writes, UnloggedWrite, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name;
                           for (const char c : std::string(info.param.name)) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace zq
