// Several processes write one workspace while others read it, through the public header: four
// writers (autocommitted INSERTs, transactions of three INSERTs, or both; the commit log off or
// on, and each writer opening its handle again now and then) race a reader that keeps its handle
// open (SELECT, COUNT(*), a prepared SELECT, the log status, an export read back), a consumer of
// the change stream that prunes behind its cursor, and a process that opens the workspace in a
// loop. Every answer is a committed state (each writer's rows a whole number of its commits,
// never fewer than an earlier answer showed) or the lock-conflict error, never any other error;
// the change stream hands out every commit once, in order; and every acknowledged row is stored.
//
// The suite runs fixed seeds (the pauses between steps). Longer runs: ZQ_STRESS_SEEDS=N runs
// seeds 1..N, ZQ_STRESS_COMMITS=N gives each writer N commits.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "ffi/ffi_fixture.h"
#include "support/child_process.h"

namespace zq_ffi_test {
namespace {

using zq::testing_platform::start_in_child;
using zq::testing_platform::wait_for_child;

constexpr int kWriters = 4;
constexpr int kRowsPerTransaction = 3;
constexpr char kLockConflict[] =
    "transaction error: workspace transaction is active in another handle or process: ";

enum class Writes { Autocommit, Transactions, Mixed };

struct Scenario {
  const char* name;
  Writes writes;
  bool log;
};

std::vector<uint64_t> seeds() {
  uint64_t count = 2;
  if (const char* many = std::getenv("ZQ_STRESS_SEEDS")) count = std::stoull(many);
  std::vector<uint64_t> out;
  for (uint64_t s = 1; s <= count; ++s) out.push_back(s);
  return out;
}

int commits_per_writer() {
  const char* text = std::getenv("ZQ_STRESS_COMMITS");
  return text != nullptr ? std::stoi(text) : 24;
}

bool is_lock_conflict(const std::string& error) {
  return error.rfind(kLockConflict, 0) == 0;
}

// Each writer's rows as one answer showed them.
struct Seen {
  std::array<int, kWriters> rows{};
  int total() const {
    int n = 0;
    for (int r : rows) n += r;
    return n;
  }
};

// One run: the workspace, what its writers do, and the checks every role shares.
struct StressRun {
  std::string dir;
  std::string stop_file;
  Scenario scenario;
  uint64_t seed;
  int commits;

  bool in_transactions(int writer) const {
    return scenario.writes == Writes::Transactions ||
           (scenario.writes == Writes::Mixed && writer % 2 == 1);
  }
  int rows_per_commit(int writer) const {
    return in_transactions(writer) ? kRowsPerTransaction : 1;
  }
  static bool updates(int commit) { return commit % 4 == 3; }
  // The rows a writer has once it is done.
  int final_rows(int writer) const {
    int inserting = 0;
    for (int c = 0; c < commits; ++c) inserting += updates(c) ? 0 : 1;
    return inserting * rows_per_commit(writer);
  }
  bool stopped() const { return ::access(stop_file.c_str(), F_OK) == 0; }
  // The commits the change stream holds once every writer is done: CREATE TABLE's, then each
  // writer's.
  uint64_t final_head() const { return 1 + static_cast<uint64_t>(kWriters) * commits; }
};

// One process's part: its failures go to stderr and make its exit status 1.
class Role {
 public:
  Role(const StressRun& run, std::string name, uint64_t stream)
      : run_(run), name_(std::move(name)), rng_(run.seed * 1000 + stream) {}

  bool fail(const std::string& what) {
    if (++failures_ <= 5) std::fprintf(stderr, "%s: %s\n", name_.c_str(), what.c_str());
    return false;
  }
  // Whether a failed call's error is the lock conflict (anything else is recorded as a failure).
  bool refused(const std::string& call) {
    const std::string error = last_error();
    if (is_lock_conflict(error)) {
      ++conflicts_;
      return true;
    }
    return fail(call + " -> " + error);
  }
  void pause() { ::usleep(static_cast<useconds_t>(rng_() % 400)); }
  int exit_code() const { return failures_ == 0 ? 0 : 1; }
  const StressRun& run() const { return run_; }

  // Opens the workspace, trying again while another handle holds the lock.
  Handle open_retrying() {
    for (int attempt = 0; attempt < 200000; ++attempt) {
      Handle db(zq_open_dev(run_.dir.c_str()));
      if (db) return db;
      if (!refused("zq_open_dev")) return nullptr;
      pause();
    }
    fail("the lock never came free");
    return nullptr;
  }

  // Checks the answer of `SELECT p, i FROM t`: each writer's rows are i = 0 .. n-1 with n a whole
  // number of its commits, and no writer has fewer rows than `last` showed. `last` moves on.
  bool check_rows(const std::string& answer, Seen& last, const std::string& what) {
    const std::string head = R"({"columns":["p","i"],"rows":[)";
    if (answer.rfind(head, 0) != 0) return fail(what + " answered " + answer);
    std::array<std::vector<bool>, kWriters> present;
    size_t at = head.size();
    while (at < answer.size() && answer[at] != ']') {
      if (answer[at] == ',') ++at;
      int p = 0;
      int i = 0;
      int used = 0;
      if (std::sscanf(answer.c_str() + at, "[%d,%d]%n", &p, &i, &used) != 2 || p < 0 ||
          p >= kWriters || i < 0) {
        return fail(what + " unreadable row in " + answer);
      }
      std::vector<bool>& mine = present[p];
      if (mine.size() <= static_cast<size_t>(i)) mine.resize(i + 1, false);
      if (mine[i])
        return fail(what + " row stored twice: " + std::to_string(p) + "," + std::to_string(i));
      mine[i] = true;
      at += used;
    }
    Seen seen;
    for (int p = 0; p < kWriters; ++p) {
      for (bool is : present[p]) {
        if (!is) return fail(what + " writer " + std::to_string(p) + " has a gap: " + answer);
      }
      seen.rows[p] = static_cast<int>(present[p].size());
      if (seen.rows[p] % run_.rows_per_commit(p) != 0) {
        return fail(what + " writer " + std::to_string(p) +
                    " shows part of a commit: " + std::to_string(seen.rows[p]) + " row(s)");
      }
      if (seen.rows[p] < last.rows[p]) {
        return fail(what + " writer " + std::to_string(p) + " went back from " +
                    std::to_string(last.rows[p]) + " to " + std::to_string(seen.rows[p]));
      }
    }
    last = seen;
    return true;
  }

  // Checks a COUNT(*) answer against the last rows seen (it never goes back), and moves them on
  // to no fewer rows.
  bool check_count(const std::string& answer, int& last_total, const std::string& what) {
    const std::string head = R"({"columns":["count"],"rows":[[)";
    if (answer.rfind(head, 0) != 0) return fail(what + " answered " + answer);
    const int n = std::stoi(answer.substr(head.size()));
    if (n < last_total) {
      return fail(what + " went back from " + std::to_string(last_total) + " to " +
                  std::to_string(n));
    }
    last_total = n;
    return true;
  }

  int conflicts() const { return conflicts_; }

 private:
  const StressRun& run_;
  std::string name_;
  std::mt19937_64 rng_;
  int failures_ = 0;
  int conflicts_ = 0;
};

std::string take_or_null(char* out, bool* is_null) {
  *is_null = out == nullptr;
  return take(out);
}

// The statements of one writer's commit: `c` counts its commits from 0, `next_i` the rows it
// inserted so far. Every fourth commit updates every row the writer has (a new version of each,
// the old ones ended in place on their pages); the others insert rows_per_commit rows.
std::vector<std::string> commit_statements(const StressRun& run, int p, int c, int& next_i) {
  if (StressRun::updates(c)) {
    return {"UPDATE t SET v = " + std::to_string(c) + " WHERE p = " + std::to_string(p)};
  }
  std::vector<std::string> out;
  for (int r = 0; r < run.rows_per_commit(p); ++r, ++next_i) {
    out.push_back("INSERT INTO t VALUES (" + std::to_string(p) + ", " + std::to_string(next_i) +
                  ", 0)");
  }
  return out;
}

// A writer: its commits, each retried while another handle holds the lock; it opens its handle
// again after every eighth commit.
int write_rows(const StressRun& run, int p) {
  Role role(run, "writer " + std::to_string(p), 1 + p);
  Handle db = role.open_retrying();
  if (!db) return 1;
  int next_i = 0;
  for (int c = 0; c < run.commits; ++c) {
    if (c % 8 == 7) {
      db.reset();
      db = role.open_retrying();
      if (!db) return 1;
    }
    const std::vector<std::string> statements = commit_statements(run, p, c, next_i);
    const bool in_transaction = run.in_transactions(p);
    for (;;) {
      role.pause();
      if (in_transaction && zq_begin_transaction(db.get()) != 1) {
        if (!role.refused("BEGIN")) return 1;
        continue;
      }
      bool refused = false;
      for (const std::string& sql : statements) {
        char* out = zq_query(db.get(), sql.c_str());
        if (out == nullptr && !in_transaction) {
          if (!role.refused(sql)) return 1;
          refused = true;
          break;
        }
        const std::string answer = out != nullptr ? take(out) : "error: " + last_error();
        if (answer.rfind(R"({"mutated":)", 0) != 0 || answer == R"({"mutated":0})") {
          role.fail(sql + " answered " + answer);
          return 1;
        }
      }
      if (refused) continue;
      if (in_transaction && zq_commit_transaction(db.get()) != 1) {
        role.fail("COMMIT -> " + last_error());
        return 1;
      }
      break;
    }
  }
  return role.exit_code();
}

// The reader with a handle kept open: SELECT, COUNT(*), a prepared SELECT, the log status and
// an export read back through an import, in turn until the writers are done; then once more
// after them, when it must see every row.
int read_kept_handle(const StressRun& run) {
  Role role(run, "kept reader", 101);
  Handle db = role.open_retrying();
  if (!db) return 1;
  ZqStatement* prepared = zq_prepare(db.get(), "SELECT p, i FROM t");
  if (prepared == nullptr) {
    role.fail("prepare -> " + last_error());
    return 1;
  }
  Seen last;
  int last_total = 0;
  uint64_t last_head = 0;
  auto one_read = [&](int step) {
    bool is_null = false;
    switch (step % 6) {
      case 0: {
        const std::string answer = take_or_null(zq_query(db.get(), "SELECT p, i FROM t"), &is_null);
        if (is_null) return role.refused("SELECT");
        if (!role.check_rows(answer, last, "SELECT")) return false;
        last_total = std::max(last_total, last.total());
        return true;
      }
      case 1: {
        const std::string answer =
            take_or_null(zq_query(db.get(), "SELECT COUNT(*) FROM t"), &is_null);
        if (is_null) return role.refused("COUNT");
        return role.check_count(answer, last_total, "COUNT");
      }
      case 2: {
        const std::string answer =
            take_or_null(zq_stmt_execute(prepared, db.get(), "[]"), &is_null);
        if (is_null) return role.refused("prepared SELECT");
        if (!role.check_rows(answer, last, "prepared SELECT")) return false;
        last_total = std::max(last_total, last.total());
        return true;
      }
      case 3: {
        if (!run.scenario.log) return true;
        const std::string answer = take_or_null(zq_commit_log_status(db.get()), &is_null);
        if (is_null) return role.refused("log status");
        const std::string head = R"({"head_sequence":)";
        if (answer.rfind(head, 0) != 0) return role.fail("log status answered " + answer);
        const uint64_t sequence = std::stoull(answer.substr(head.size()));
        if (sequence < last_head) return role.fail("log head went back: " + answer);
        last_head = sequence;
        return true;
      }
      case 4: {
        const std::string answer =
            take_or_null(zq_query(db.get(), "EXPLAIN SELECT p, i FROM t WHERE p = 1"), &is_null);
        if (is_null) return role.refused("EXPLAIN");
        return true;
      }
      default: {
        if (step % 24 != 5) return true;
        size_t length = 0;
        uint8_t* image = zq_export(db.get(), &length);
        if (image == nullptr) return role.refused("export");
        Handle imported(zq_import(image, length));
        zq_bytes_free(image, length);
        if (!imported) return role.fail("import of an export -> " + last_error());
        Seen from_image = last;
        return role.check_rows(take(zq_query(imported.get(), "SELECT p, i FROM t")), from_image,
                               "exported image");
      }
    }
  };
  int step = 0;
  while (!run.stopped()) {
    one_read(step++);
    role.pause();
  }
  // The writers are done. While another reader holds the lock a moment, a read may still answer
  // the view this handle last loaded; once it can reload, it sees every row.
  auto complete = [&] {
    for (int p = 0; p < kWriters; ++p) {
      if (last.rows[p] != run.final_rows(p)) return false;
    }
    return true;
  };
  std::string answer;
  for (int attempt = 0; attempt < 20000 && !complete(); ++attempt) {
    bool is_null = false;
    answer = take_or_null(zq_query(db.get(), "SELECT p, i FROM t"), &is_null);
    if (is_null ? !role.refused("final SELECT") : !role.check_rows(answer, last, "final SELECT")) {
      break;
    }
    role.pause();
  }
  if (!complete()) role.fail("the reads never showed every row: " + answer);
  zq_stmt_close(prepared);
  std::fprintf(stderr, "kept reader: %d steps, %d lock conflicts\n", step, role.conflicts());
  return role.exit_code();
}

// The change-stream consumer: records after its cursor, 50 at most a call, each sequence once
// and in order; it prunes behind its cursor every fourth call. Once the writers are done it
// drains the stream, which must end at the last commit.
int consume_changes(const StressRun& run) {
  Role role(run, "change consumer", 201);
  Handle db = role.open_retrying();
  if (!db) return 1;
  uint64_t cursor = 0;
  int calls = 0;
  // One call; false once it failed otherwise than with the lock conflict. `empty` tells whether
  // it answered no record.
  auto one_call = [&](bool* empty) {
    *empty = false;
    char* out = zq_changes_since(db.get(), cursor, 50);
    if (out == nullptr) return role.refused("changes since " + std::to_string(cursor));
    const std::string records = take(out);
    const std::string key = R"({"schema_version":1,"sequence":)";
    *empty = records == "[]";
    for (size_t at = records.find(key); at != std::string::npos; at = records.find(key, at + 1)) {
      const uint64_t sequence = std::stoull(records.substr(at + key.size()));
      if (sequence != cursor + 1) {
        return role.fail("after " + std::to_string(cursor) + " came " + std::to_string(sequence));
      }
      cursor = sequence;
    }
    if (++calls % 4 == 0 && cursor > 0 && zq_prune_changes(db.get(), cursor) != 1) {
      return role.refused("prune through " + std::to_string(cursor));
    }
    return true;
  };
  bool empty = false;
  while (!run.stopped()) {
    if (!one_call(&empty)) break;
    role.pause();
  }
  for (int attempt = 0; attempt < 200000 && cursor < run.final_head(); ++attempt) {
    if (!one_call(&empty)) break;
    if (empty) break;
  }
  if (cursor != run.final_head()) {
    role.fail("the stream ended at " + std::to_string(cursor) + ", the last commit is " +
              std::to_string(run.final_head()));
  }
  std::fprintf(stderr, "change consumer: %d calls, %d lock conflicts\n", calls, role.conflicts());
  return role.exit_code();
}

// Opens, reads and closes the workspace in a loop until the writers are done.
int open_in_a_loop(const StressRun& run) {
  Role role(run, "opener", 301);
  Seen last;
  int opens = 0;
  while (!run.stopped()) {
    Handle db(zq_open_dev(run.dir.c_str()));
    if (!db) {
      if (!role.refused("zq_open_dev")) break;
    } else {
      ++opens;
      bool is_null = false;
      const std::string answer = take_or_null(zq_query(db.get(), "SELECT p, i FROM t"), &is_null);
      if (is_null ? !role.refused("SELECT after open") : !role.check_rows(answer, last, "open")) {
        break;
      }
    }
    role.pause();
  }
  std::fprintf(stderr, "opener: %d opens, %d lock conflicts\n", opens, role.conflicts());
  return role.exit_code();
}

void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

class ReadsBesideWrites : public ScratchTest, public ::testing::WithParamInterface<Scenario> {};

TEST_P(ReadsBesideWrites, EveryReadAndOpenIsACommittedStateOrTheLockConflict) {
  const Scenario scenario = GetParam();
  for (uint64_t seed : seeds()) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    StressRun run{at("ws" + std::to_string(seed)).string(),
                  at("stop" + std::to_string(seed)).string(), scenario, seed, commits_per_writer()};
    {
      Handle db(zq_open_dev(run.dir.c_str()));
      ASSERT_NE(db.get(), nullptr) << last_error();
      if (scenario.log) {
        ASSERT_EQ(zq_enable_commit_log(db.get(), 0, 0, 0), 1) << last_error();
      }
      ASSERT_EQ(take(zq_query(db.get(), "CREATE TABLE t (p, i, v)")), R"({"done":true})");
    }
    // The writers first, so that the readers open while they write.
    std::vector<pid_t> writers;
    for (int p = 0; p < kWriters; ++p) {
      writers.push_back(start_in_child([&] { return write_rows(run, p); }));
    }
    std::vector<pid_t> readers = {start_in_child([&] { return read_kept_handle(run); }),
                                  start_in_child([&] { return open_in_a_loop(run); })};
    if (scenario.log) readers.push_back(start_in_child([&] { return consume_changes(run); }));
    for (pid_t writer : writers) EXPECT_EQ(wait_for_child(writer), 0) << "a writer failed";
    put(run.stop_file, "stop");
    for (pid_t reader : readers) EXPECT_EQ(wait_for_child(reader), 0) << "a reader failed";

    Handle db(zq_open_dev(run.dir.c_str()));
    ASSERT_NE(db.get(), nullptr) << last_error();
    for (int p = 0; p < kWriters; ++p) {
      const std::string sql = "SELECT COUNT(*) FROM t WHERE p = " + std::to_string(p);
      EXPECT_EQ(take(zq_query(db.get(), sql.c_str())),
                R"({"columns":["count"],"rows":[[)" + std::to_string(run.final_rows(p)) + "]]}")
          << "writer " << p;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Writers, ReadsBesideWrites,
    ::testing::Values(Scenario{"AutocommitLogOff", Writes::Autocommit, false},
                      Scenario{"TransactionsLogOn", Writes::Transactions, true},
                      Scenario{"MixedLogOn", Writes::Mixed, true},
                      Scenario{"TransactionsLogOff", Writes::Transactions, false}),
    [](const ::testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zq_ffi_test
