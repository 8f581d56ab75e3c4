// Reads and opens from one handle while another process's write stands still between two of its
// file operations (a fault-injection stop point): at every write, rename and removal of an
// autocommitted INSERT and of a transaction, with the commit log off or on, a kept handle's
// SELECT and COUNT(*), its change stream and log status, and an open each answer a committed
// state (the one before the write or the one after it) or the lock-conflict error, never another
// error. A page half written at that moment is the lock-conflict error too, while the same damage
// found with nobody writing is reported as the corruption it is. The other way round, the change
// stream and the log status stopped between two of their own reads while another handle commits
// answer the history before or after that commit. And a transaction of another handle that has
// written more pages than a cache holds leaves a reader its committed view, whole, until it ends.
//
// The suite stops the writer before its last write (between the pages it wrote and the catalog
// that declares them), its last rename and its last removal; ZQ_STOP_POINTS_ALL=1 stops it
// before every write, rename and removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/open/open.h"
#include "db/txn/commit_log.h"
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
using testing::must_run;
using testing::run_sql;
using testing_platform::continue_child;
using testing_platform::kChildStopped;
using testing_platform::start_in_child;
using testing_platform::wait_for_child;
using testing_platform::wait_until_stopped;

constexpr char kLockConflict[] =
    "transaction error: workspace transaction is active in another handle or process: ";
constexpr int kRows = 300;  // t's rows: several pages, so that page 0 is not the tail

bool is_lock_conflict(const std::string& text) {
  return text.starts_with(kLockConflict);
}

bool stop_at_every_point() {
  const char* all = std::getenv("ZQ_STOP_POINTS_ALL");
  return all != nullptr && std::string_view(all) != "" && std::string_view(all) != "0";
}

// The points before which the suite stops a writer, of all the points `counted` lists.
std::vector<testing_platform::CrashPoint> stop_points(
    const std::vector<testing_platform::CrashPoint>& counted) {
  std::vector<testing_platform::CrashPoint> out;
  for (const testing_platform::CrashPoint& point : counted) {
    if (point.timing == CrashTiming::Before) out.push_back(point);
  }
  if (stop_at_every_point()) return out;
  std::vector<testing_platform::CrashPoint> last;  // of each operation class
  for (const testing_platform::CrashPoint& point : out) {
    auto same = std::find_if(last.begin(), last.end(),
                             [&](const auto& kept) { return kept.op == point.op; });
    if (same == last.end()) {
      last.push_back(point);
    } else if (point.n > same->n) {
      *same = point;
    }
  }
  return last;
}

// A statement's rows as one line of text, or its error's text.
std::string answer(const Result<QueryResult>& result) {
  if (!result) return error_text(result);
  std::string out;
  for (const std::vector<Value>& row : std::get<RowsResult>(*result).rows) {
    for (const Value& value : row) out += format_value_debug(value) + ",";
    out += ";";
  }
  return out;
}

// The sequences of a change-stream answer, as text, or its error's text.
std::string sequences(const Result<std::vector<ChangeCommit>>& result) {
  if (!result) return error_text(result);
  std::string out = "sequences";
  for (const ChangeCommit& commit : *result) out += " " + std::to_string(commit.sequence);
  return out;
}

std::string log_head(const Result<CommitLogStatus>& status) {
  return status ? "head " + std::to_string(status->head_sequence) : error_text(status);
}

enum class Log { Off, On };

struct Work {
  const char* name;
  std::vector<const char*> statements;
};

const Work kWorks[] = {
    {"autocommitted INSERT", {"INSERT INTO t VALUES (1000, 'new')"}},
    {"transaction",
     {"BEGIN", "INSERT INTO t VALUES (1000, 'new')", "UPDATE t SET b = 'changed' WHERE a < 5",
      "COMMIT"}},
};

class ReadsBesideAWriter : public testing_platform::ScratchDirTest,
                           public ::testing::WithParamInterface<Log> {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    Database db = open_at(pristine());
    must_run(db, "CREATE TABLE t (a, b)");
    must_run(db, "BEGIN");
    for (int a = 0; a < kRows; ++a) {
      must_run(db,
               "INSERT INTO t VALUES (" + std::to_string(a) + ", 'row " + std::to_string(a) + "')");
    }
    must_run(db, "COMMIT");
  }

  fs::path pristine() const { return dir_ / "pristine"; }

  // A workspace of its own for one run, a copy of the pristine one.
  fs::path copy_of_pristine() {
    const fs::path to = dir_ / ("ws" + std::to_string(++copies_));
    fs::copy(pristine(), to, fs::copy_options::recursive);
    return to;
  }

  // A handle in the test's mode (the commit log switched on for Log::On, with these limits).
  Database open_at(const fs::path& path, CommitLogLimits limits = {}) const {
    Result<Database> db = open_workspace(path);
    if (!db) throw std::runtime_error("open: " + error_text(db));
    if (GetParam() == Log::On) {
      if (Status on = enable_commit_log(*db, limits); !on) {
        throw std::runtime_error("log: " + error_text(on));
      }
    }
    return std::move(*db);
  }

  static bool run_work(Database& db, const Work& work) {
    for (const char* sql : work.statements) {
      if (!run_sql(db, sql)) return false;
    }
    return true;
  }

  // The write's points, counted on a copy of its own: every write, rename and removal.
  // `after` receives what t holds once the write is done: its rows, then its COUNT(*).
  std::vector<testing_platform::CrashPoint> points_of(const Work& work,
                                                      std::vector<std::string>* after) {
    const fs::path twin = copy_of_pristine();
    Database db = open_at(twin);
    std::vector<testing_platform::CrashPoint> points;
    {
      ScopedFaultInjection counted;
      EXPECT_TRUE(run_work(db, work));
      const FaultOp ops[] = {FaultOp::Write, FaultOp::Rename, FaultOp::Remove};
      points = testing_platform::crash_points(ops, counted);
    }
    *after = {answer(run_sql(db, "SELECT a, b FROM t")),
              answer(run_sql(db, "SELECT COUNT(*) FROM t"))};
    return points;
  }

  // Starts a process that opens `ws`, runs the work and stops at `point` (before it runs).
  pid_t start_writer(const fs::path& ws, const Work& work, FaultOp op, uint64_t n) {
    return start_in_child([&, op, n] {
      Database db = open_at(ws);
      ScopedFaultInjection injection;
      injection.stop_nth(op, n);
      return run_work(db, work) ? 0 : 1;
    });
  }

 private:
  int copies_ = 0;
};

TEST_P(ReadsBesideAWriter, EveryMomentOfAWriteReadsACommittedStateOrTheLockConflict) {
  const bool log = GetParam() == Log::On;
  for (const Work& work : kWorks) {
    std::vector<std::string> after;
    const std::vector<testing_platform::CrashPoint> points = points_of(work, &after);
    ASSERT_FALSE(points.empty());
    for (const testing_platform::CrashPoint& point : stop_points(points)) {
      SCOPED_TRACE(std::string(work.name) + " stopped before " + point.text());
      const fs::path ws = copy_of_pristine();
      Database reader = open_at(ws);
      const std::string before = answer(run_sql(reader, "SELECT a, b FROM t"));
      const std::string count_before = answer(run_sql(reader, "SELECT COUNT(*) FROM t"));
      uint64_t head = 0;
      if (log) head = get_commit_log_status(reader).value().head_sequence;

      const pid_t writer = start_writer(ws, work, point.op, point.n);
      ASSERT_EQ(wait_until_stopped(writer), kChildStopped);
      // Only EXPECTs until the writer goes on, so that it is never left stopped.
      const std::string rows = answer(run_sql(reader, "SELECT a, b FROM t"));
      EXPECT_TRUE(rows == before || rows == after[0] || is_lock_conflict(rows)) << rows;
      const std::string count = answer(run_sql(reader, "SELECT COUNT(*) FROM t"));
      EXPECT_TRUE(count == count_before || count == after[1] || is_lock_conflict(count)) << count;
      {
        Result<Database> opened = open_workspace(ws);
        if (opened) {
          const std::string seen = answer(run_sql(*opened, "SELECT a, b FROM t"));
          EXPECT_TRUE(seen == before || seen == after[0]) << seen;
        } else {
          EXPECT_TRUE(is_lock_conflict(error_text(opened))) << error_text(opened);
        }
      }
      if (log) {
        const std::string stream = sequences(changes_since(reader, head, 50));
        EXPECT_TRUE(stream == "sequences" || stream == "sequences " + std::to_string(head + 1) ||
                    is_lock_conflict(stream))
            << stream;
        const std::string status = log_head(get_commit_log_status(reader));
        EXPECT_TRUE(status == "head " + std::to_string(head) ||
                    status == "head " + std::to_string(head + 1) || is_lock_conflict(status))
            << status;
      }
      continue_child(writer);
      ASSERT_EQ(wait_for_child(writer), 0);
      EXPECT_EQ(answer(run_sql(reader, "SELECT a, b FROM t")), after[0]);
      if (log) {
        EXPECT_EQ(sequences(changes_since(reader, head, 50)),
                  "sequences " + std::to_string(head + 1));
      }
    }
  }
}

// Overwrites the second half of page 0 of the workspace (in its first chunk file) with `bytes`
// (2048 of them; none: it only reads) and returns what it held.
std::string overwrite_half_of_page_zero(const fs::path& ws, const std::string& bytes) {
  std::fstream chunk(ws / "chunks" / "chunk_00000.zqd",
                     std::ios::in | std::ios::out | std::ios::binary);
  std::string held(2048, '\0');
  chunk.seekg(2048);
  chunk.read(held.data(), 2048);
  if (!bytes.empty()) {
    chunk.seekp(2048);
    chunk.write(bytes.data(), 2048);
  }
  return held;
}

TEST_P(ReadsBesideAWriter, APageHalfWrittenBesideAWriterIsTheLockConflictAndAloneCorruption) {
  const Work& work = kWorks[0];
  std::vector<std::string> after;
  const std::vector<testing_platform::CrashPoint> points = points_of(work, &after);
  const fs::path ws = copy_of_pristine();
  Database reader = open_at(ws);  // it has read no page of t's chain yet

  // Stopped at its last write, holding the lock: page 0 of t's chain is left as a write still
  // running leaves the page it writes, half old and half new.
  uint64_t last_write = 0;
  for (const testing_platform::CrashPoint& point : points) {
    if (point.op == FaultOp::Write) last_write = std::max(last_write, point.n);
  }
  const pid_t writer = start_writer(ws, work, FaultOp::Write, last_write);
  ASSERT_EQ(wait_until_stopped(writer), kChildStopped);
  const std::string written = overwrite_half_of_page_zero(ws, std::string(2048, '\x5a'));
  EXPECT_PRED1(is_lock_conflict, answer(run_sql(reader, "SELECT a, b FROM t")));
  EXPECT_PRED1(is_lock_conflict, answer(run_sql(reader, "SELECT COUNT(*) FROM t WHERE a < 5")));
  overwrite_half_of_page_zero(ws, written);
  continue_child(writer);
  ASSERT_EQ(wait_for_child(writer), 0);
  EXPECT_EQ(answer(run_sql(reader, "SELECT a, b FROM t")), after[0]);

  // The same damage with nobody writing is what it is, to a handle that has not read page 0 yet.
  overwrite_half_of_page_zero(ws, std::string(2048, '\x5a'));
  Database fresh = open_at(ws);
  const std::string damaged = answer(run_sql(fresh, "SELECT a, b FROM t"));
  EXPECT_TRUE(damaged.starts_with("data corruption: page 0 checksum mismatch")) << damaged;
}

// The other way round: the change stream and the log status stopped between two of their reads
// (its listing of the log, the checkpoint, the manifest it checks them against) while another
// handle commits. Each answers the history before that commit or after it, never a gap between its
// own two reads.
using LogReadsBesideAWriter = ReadsBesideAWriter;

TEST_P(LogReadsBesideAWriter, StoppedBetweenTheirStepsWhileAnotherHandleCommits) {
  const fs::path ws = copy_of_pristine();
  Database writer = open_at(ws);
  Database reader = open_at(ws);
  // Pruned once, so that a log read also reads the checkpoint, between its listing of the log
  // and the manifest it checks that listing against.
  ASSERT_TRUE(prune_changes(writer, 1));
  struct Read {
    const char* name;
    std::function<std::string(Database&, uint64_t head)> run;
    std::function<bool(const std::string&, uint64_t head)> fits;
  };
  const Read reads[] = {
      {"change stream",
       [](Database& db, uint64_t head) { return sequences(changes_since(db, head, 50)); },
       [](const std::string& got, uint64_t head) {
         return got == "sequences" || got == "sequences " + std::to_string(head + 1);
       }},
      {"log status", [](Database& db, uint64_t) { return log_head(get_commit_log_status(db)); },
       [](const std::string& got, uint64_t head) {
         return got == "head " + std::to_string(head) || got == "head " + std::to_string(head + 1);
       }},
  };
  int row = 2000;
  for (const Read& read : reads) {
    uint64_t reads_made = 0;
    {
      const uint64_t head = get_commit_log_status(reader).value().head_sequence;
      ScopedFaultInjection counted;
      EXPECT_TRUE(read.fits(read.run(reader, head), head));
      reads_made = counted.count(FaultOp::Read);
    }
    ASSERT_GE(reads_made, 1u);
    for (uint64_t n = 1; n <= reads_made; ++n) {
      SCOPED_TRACE(std::string(read.name) + " stopped before its read " + std::to_string(n));
      const uint64_t head = get_commit_log_status(writer).value().head_sequence;
      const pid_t child = start_in_child([&] {
        ScopedFaultInjection injection;
        injection.stop_nth(FaultOp::Read, n);
        const std::string got = read.run(reader, head);
        if (read.fits(got, head) || is_lock_conflict(got)) return 0;
        std::fprintf(stderr, "%s after %llu: %s\n", read.name,
                     static_cast<unsigned long long>(head), got.c_str());
        return 1;
      });
      ASSERT_EQ(wait_until_stopped(child), kChildStopped);
      const Result<QueryResult> inserted =
          run_sql(writer, "INSERT INTO t VALUES (" + std::to_string(++row) + ", 'x')");
      EXPECT_TRUE(inserted) << error_text(inserted);
      continue_child(child);
      EXPECT_EQ(wait_for_child(child), 0);
    }
  }
}

// A transaction of another handle that rewrites more pages than its cache holds (so that pages
// it changed reach the chunk files before it commits) leaves a reader its committed view, whole,
// for the length of that transaction: never the lock-conflict error, never a corruption.
TEST_P(ReadsBesideAWriter, AReadBesideALargeOpenTransactionReadsItsCommittedView) {
  // Rows of about 400 bytes (twenty 16-byte texts, each kept in its row): ten to a page, so
  // that updating them all dirties more pages than a cache holds.
  constexpr int kWide = 25000;
  constexpr int kTexts = 20;
  const fs::path ws = copy_of_pristine();
  CommitLogLimits limits;
  limits.max_transaction_bytes = limits.max_retained_bytes = uint64_t{1} << 28;
  Database writer = open_at(ws, limits);
  Database reader = open_at(ws);
  std::string columns = "a";
  std::string texts;
  for (int c = 0; c < kTexts; ++c) {
    columns += ", c" + std::to_string(c);
    texts += ", 'sixteen bytes ." + std::to_string(c % 10) + "'";
  }
  must_run(writer, "CREATE TABLE w (" + columns + ")");
  must_run(writer, "BEGIN");
  for (int a = 0; a < kWide; ++a) {
    must_run(writer, "INSERT INTO w VALUES (" + std::to_string(a) + texts + ")");
  }
  must_run(writer, "COMMIT");
  const std::string count = answer(run_sql(reader, "SELECT COUNT(*) FROM w"));
  const std::string where = " WHERE a < 3 OR a > " + std::to_string(kWide - 3);
  const std::string some = answer(run_sql(reader, "SELECT a, c0, c19 FROM w" + where));
  ASSERT_EQ(count, "Int(" + std::to_string(kWide) + "),;");
  const std::uintmax_t chunk_length = fs::file_size(ws / "chunks" / "chunk_00000.zqd");

  must_run(writer, "BEGIN");
  EXPECT_EQ(testing::must_mutate(writer, "UPDATE w SET c0 = 'updated' WHERE a >= 0"),
            static_cast<uint64_t>(kWide));
  EXPECT_EQ(testing::must_mutate(writer, "DELETE FROM w WHERE a < 1000"), 1000u);
  ASSERT_GT(fs::file_size(ws / "chunks" / "chunk_00000.zqd"), chunk_length)
      << "the transaction's pages reach the chunk files before its COMMIT";
  EXPECT_EQ(answer(run_sql(reader, "SELECT COUNT(*) FROM w")), count);
  EXPECT_EQ(answer(run_sql(reader, "SELECT a, c0, c19 FROM w" + where)), some);
  EXPECT_PRED1(is_lock_conflict, error_text(open_workspace(ws)));
  must_run(writer, "COMMIT");
  EXPECT_EQ(answer(run_sql(reader, "SELECT COUNT(*) FROM w")),
            "Int(" + std::to_string(kWide - 1000) + "),;");
}

INSTANTIATE_TEST_SUITE_P(Logs, LogReadsBesideAWriter, ::testing::Values(Log::On),
                         [](const ::testing::TestParamInfo<Log>&) { return "LogOn"; });
INSTANTIATE_TEST_SUITE_P(Logs, ReadsBesideAWriter, ::testing::Values(Log::Off, Log::On),
                         [](const ::testing::TestParamInfo<Log>& info) {
                           return info.param == Log::Off ? "LogOff" : "LogOn";
                         });

}  // namespace
}  // namespace zq
