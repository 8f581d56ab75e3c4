// Several handles on one workspace through the public header, in one process and across forked
// processes: a ROLLBACK, the recovery of a process that died inside a transaction, a failed batch
// or a failed statement of one handle, and the commit log switched on by one handle, never lose
// another handle's acknowledged writes, never leave a workspace that fails to open, and hold for
// every handle alike. Each case starts on a new workspace holding `t` (id UNIQUE, v).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ffi/ffi_fixture.h"
#include "support/child_process.h"

namespace zq_ffi_test {
namespace {

using zq::testing_platform::run_in_child;

constexpr char kCreateT[] = "CREATE TABLE t (id UNIQUE, v)";
constexpr char kMutatedOne[] = R"({"mutated":1})";
constexpr char kDone[] = R"({"done":true})";

// The JSON answer of sql on db, or "error: " and the last error.
std::string run(ZqDatabase* db, const std::string& sql) {
  char* out = zq_query(db, sql.c_str());
  return out != nullptr ? take(out) : "error: " + last_error();
}

std::string insert(const std::string& table, int id) {
  return "INSERT INTO " + table + " VALUES (" + std::to_string(id) + ", 'v" + std::to_string(id) +
         "')";
}

// What `SELECT id FROM table ORDER BY id` answers when the table holds these ids.
std::string ids(const std::vector<int>& values) {
  std::string out = R"({"columns":["id"],"rows":[)";
  for (size_t i = 0; i < values.size(); ++i) {
    out += (i ? ",[" : "[") + std::to_string(values[i]) + "]";
  }
  return out + "]}";
}

std::string ids_of(ZqDatabase* db, const std::string& table = "t") {
  return run(db, "SELECT id FROM " + table + " ORDER BY id");
}

// In a forked child: false (after telling stderr) when sql's answer is not `want`.
bool child_expect(ZqDatabase* db, const std::string& sql, const std::string& want) {
  const std::string got = run(db, sql);
  if (got == want) return true;
  std::fprintf(stderr, "child: %s -> %s, expected %s\n", sql.c_str(), got.c_str(), want.c_str());
  return false;
}

// The change records a handle is shown after cursor 0, as the sequences they carry.
std::vector<uint64_t> sequences_in_stream(ZqDatabase* db) {
  std::vector<uint64_t> out;
  const std::string all = take(zq_changes_since(db, 0, 4096));
  const std::string key = R"({"schema_version":1,"sequence":)";
  for (size_t at = all.find(key); at != std::string::npos; at = all.find(key, at + 1)) {
    out.push_back(std::stoull(all.substr(at + key.size())));
  }
  return out;
}

std::string head_of(ZqDatabase* db) {
  const std::string status = take(zq_commit_log_status(db));
  if (status == "<null>") return "error: " + last_error();
  return status.substr(0, status.find(','));
}

std::string head(uint64_t sequence) { return R"({"head_sequence":)" + std::to_string(sequence); }

enum class Log { Off, On };
void PrintTo(Log log, std::ostream* out) { *out << (log == Log::Off ? "log off" : "log on"); }
enum class Where { ThisProcess, Child };

const char* where_name(Where where) {
  return where == Where::ThisProcess ? "this process" : "a child process";
}

class SeveralHandles : public ScratchTest, public ::testing::WithParamInterface<Log> {
 protected:
  // A workspace of its own for each case of a test.
  std::string new_workspace() { return at("ws" + std::to_string(++workspaces_)).string(); }

  static Handle open(const std::string& dir) {
    Handle db(zq_open_dev(dir.c_str()));
    EXPECT_NE(db.get(), nullptr) << last_error();
    return db;
  }

  // Opens dir, switches the log on in the On mode, creates t and inserts the given ids.
  Handle open_with_t(const std::string& dir, const std::vector<int>& rows) const {
    Handle db = open(dir);
    if (GetParam() == Log::On) {
      EXPECT_EQ(zq_enable_commit_log(db.get(), 0, 0, 0), 1) << last_error();
    }
    EXPECT_EQ(run(db.get(), kCreateT), kDone);
    for (int id : rows) EXPECT_EQ(run(db.get(), insert("t", id)), kMutatedOne);
    return db;
  }

  // Every handle given (null ones skipped), and one opened afterwards, read exactly these ids from t.
  static void expect_everywhere(const std::string& dir, std::vector<ZqDatabase*> handles,
                                const std::vector<int>& want) {
    Handle fresh = open(dir);
    handles.push_back(fresh.get());
    for (size_t i = 0; i < handles.size(); ++i) {
      if (handles[i] == nullptr) continue;
      EXPECT_EQ(ids_of(handles[i]), ids(want)) << "handle " << i << " of " << handles.size();
    }
  }

 private:
  int workspaces_ = 0;
};

// Sequences 1 and 2: B writes before and after A rolls a transaction back, A in this process
// (opened before B's first write, so its catalog is stale) or in another one.
TEST_P(SeveralHandles, RollbackKeepsAnotherHandlesWritesOnEitherSide) {
  for (Where where : {Where::ThisProcess, Where::Child}) {
    SCOPED_TRACE(where_name(where));
    const std::string dir = new_workspace();
    Handle b = open_with_t(dir, {1});
    Handle a = where == Where::ThisProcess ? open(dir) : nullptr;
    EXPECT_EQ(run(b.get(), insert("t", 2)), kMutatedOne);
    auto a_rolls_back = [&](ZqDatabase* handle) {
      return zq_begin_transaction(handle) == 1 && child_expect(handle, insert("t", 3), kMutatedOne) &&
             child_expect(handle, "SELECT id FROM t ORDER BY id", ids({1, 2, 3})) &&
             zq_rollback_transaction(handle) == 1 &&
             child_expect(handle, "SELECT id FROM t ORDER BY id", ids({1, 2}));
    };
    if (where == Where::ThisProcess) {
      EXPECT_TRUE(a_rolls_back(a.get())) << last_error();
    } else {
      EXPECT_EQ(run_in_child([&] {
                  Handle child(zq_open_dev(dir.c_str()));
                  return child.get() != nullptr && a_rolls_back(child.get()) ? 0 : 1;
                }),
                0);
    }
    EXPECT_EQ(run(b.get(), insert("t", 4)), kMutatedOne);
    expect_everywhere(dir, {b.get(), a.get()}, {1, 2, 4});
    a.reset();
    b.reset();
    expect_everywhere(dir, {}, {1, 2, 4});
  }
}

// Sequences 3 and 3b: a process dies inside a transaction (exits or is killed, neither
// committing nor closing); its workspace is then recovered by another handle's open, in this
// process or another one, or by B's own next write. B's writes before and after all stay.
TEST_P(SeveralHandles, ProcessDyingInsideATransactionLosesOnlyItsOwnWrites) {
  enum class Death { Exit, Kill };
  enum class Recovery { ByBsWrite, ByAnOpenHere, ByAnOpenInAChild };
  for (Death death : {Death::Exit, Death::Kill}) {
    for (Recovery recovery :
         {Recovery::ByBsWrite, Recovery::ByAnOpenHere, Recovery::ByAnOpenInAChild}) {
      SCOPED_TRACE(std::string(death == Death::Exit ? "exits" : "is killed") + ", recovery " +
                   std::to_string(static_cast<int>(recovery)));
      const std::string dir = new_workspace();
      Handle b = open_with_t(dir, {1, 2});
      const int died = run_in_child([&] {
        ZqDatabase* dying = zq_open_dev(dir.c_str());
        if (dying == nullptr || zq_begin_transaction(dying) != 1 ||
            !child_expect(dying, insert("t", 3), kMutatedOne) ||
            !child_expect(dying, "UPDATE t SET v = 'lost' WHERE id = 1", kMutatedOne)) {
          return 1;
        }
        if (death == Death::Kill) ::kill(::getpid(), SIGKILL);
        ::_exit(42);
      });
      ASSERT_EQ(died, death == Death::Kill ? -1 : 42);
      if (recovery == Recovery::ByAnOpenHere) {
        Handle third = open(dir);
        EXPECT_EQ(ids_of(third.get()), ids({1, 2}));
      } else if (recovery == Recovery::ByAnOpenInAChild) {
        EXPECT_EQ(run_in_child([&] {
                    Handle third(zq_open_dev(dir.c_str()));
                    return third.get() != nullptr &&
                                   child_expect(third.get(), "SELECT id FROM t ORDER BY id", ids({1, 2}))
                               ? 0
                               : 1;
                  }),
                  0);
      }
      EXPECT_EQ(run(b.get(), insert("t", 4)), kMutatedOne);
      EXPECT_EQ(run(b.get(), insert("t", 5)), kMutatedOne);
      expect_everywhere(dir, {b.get()}, {1, 2, 4, 5});
      EXPECT_EQ(run(b.get(), "SELECT v FROM t WHERE id = 1"), R"({"columns":["v"],"rows":[["v1"]]})");
    }
  }
}

// Sequence 4: B's batch fails (before its first write, or after writing two of its rows) while A
// holds a catalog it exported; A's next definition and write are then acknowledged and kept.
TEST_P(SeveralHandles, FailedBatchOfAnotherHandleKeepsLaterDefinitionsAndWrites) {
  struct Case {
    const char* sql;
    const char* batch;
    const char* error;  // what the batch fails with
  };
  const Case cases[] = {
      {"INSERT INTO t9 VALUES (?, ?)", R"([[5,"x"]])", "table not found: t9"},
      {"INSERT INTO t VALUES (?, ?)", R"([[5,"x"],[6,"y"],[1,"again"]])",
       "schema error: duplicate value for unique column `id`"},
  };
  for (const Case& c : cases) {
    for (Where where : {Where::ThisProcess, Where::Child}) {
      SCOPED_TRACE(std::string(c.error) + " in " + where_name(where));
      const std::string dir = new_workspace();
      Handle a = open_with_t(dir, {1});
      Handle b = where == Where::ThisProcess ? open(dir) : nullptr;
      EXPECT_FALSE(export_bytes(a.get()).empty()) << last_error();
      auto b_fails = [&](ZqDatabase* handle) {
        char* out = zq_execute_many(handle, c.sql, c.batch);
        if (out == nullptr && last_error() == c.error) return true;
        std::fprintf(stderr, "batch: %s / %s\n", take(out).c_str(), last_error().c_str());
        return false;
      };
      if (where == Where::ThisProcess) {
        EXPECT_TRUE(b_fails(b.get()));
      } else {
        EXPECT_EQ(run_in_child([&] {
                    Handle child(zq_open_dev(dir.c_str()));
                    return child.get() != nullptr && b_fails(child.get()) ? 0 : 1;
                  }),
                  0);
      }
      EXPECT_EQ(run(a.get(), "CREATE TABLE t1 (id UNIQUE, v)"), kDone);
      EXPECT_EQ(run(a.get(), insert("t1", 1)), kMutatedOne);
      if (b) {
        EXPECT_EQ(run(b.get(), insert("t1", 2)), kMutatedOne);
      }
      EXPECT_EQ(run(a.get(), insert("t", 2)), kMutatedOne);
      const std::vector<int> in_t1 = b ? std::vector<int>{1, 2} : std::vector<int>{1};
      for (ZqDatabase* handle : {a.get(), b.get()}) {
        if (handle == nullptr) continue;
        EXPECT_EQ(ids_of(handle, "t1"), ids(in_t1));
        EXPECT_EQ(ids_of(handle), ids({1, 2}));
      }
      const std::vector<uint8_t> image = export_bytes(a.get());
      Handle imported(zq_import(image.data(), image.size()));
      ASSERT_NE(imported.get(), nullptr) << last_error();
      EXPECT_EQ(ids_of(imported.get(), "t1"), ids(in_t1));
      a.reset();
      b.reset();
      Handle reopened = open(dir);
      ASSERT_NE(reopened.get(), nullptr);
      EXPECT_EQ(ids_of(reopened.get(), "t1"), ids(in_t1));
      EXPECT_EQ(ids_of(reopened.get()), ids({1, 2}));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Logs, SeveralHandles, ::testing::Values(Log::Off, Log::On),
                         [](const ::testing::TestParamInfo<Log>& info) {
                           return info.param == Log::Off ? "LogOff" : "LogOn";
                         });

using SeveralHandlesLogged = ScratchTest;

// Sequences 5 and 7: A switches the log on (in this process or in a child) before or after B
// opens. Every handle then sees the log on, B's autocommitted INSERT runs as a transaction of
// its own, and each commit leaves exactly one change record.
TEST_F(SeveralHandlesLogged, LogSwitchedOnByOneHandleHoldsForEveryHandle) {
  int n = 0;
  for (Where where : {Where::ThisProcess, Where::Child}) {
    for (bool b_opens_first : {true, false}) {
      SCOPED_TRACE(std::string("A in ") + where_name(where) +
                   (b_opens_first ? ", B opened first" : ", B opened after"));
      const std::string dir = at("ws" + std::to_string(++n)).string();
      Handle b = b_opens_first ? Handle(zq_open_dev(dir.c_str())) : nullptr;
      Handle a = where == Where::ThisProcess ? Handle(zq_open_dev(dir.c_str())) : nullptr;
      // As A: in its handle here, or in a child's handle of its own.
      auto as_a = [&](const std::function<bool(ZqDatabase*)>& body) {
        if (where == Where::ThisProcess) return body(a.get());
        return run_in_child([&] {
                 Handle child(zq_open_dev(dir.c_str()));
                 return child.get() != nullptr && body(child.get()) ? 0 : 1;
               }) == 0;
      };
      EXPECT_TRUE(as_a([](ZqDatabase* db) {
        return zq_enable_commit_log(db, 0, 0, 0) == 1 && child_expect(db, kCreateT, kDone);
      })) << last_error();
      if (!b_opens_first) b = Handle(zq_open_dev(dir.c_str()));
      ASSERT_NE(b.get(), nullptr) << last_error();
      EXPECT_EQ(head_of(b.get()), head(1));
      EXPECT_EQ(run(b.get(), insert("t", 1)), kMutatedOne);
      EXPECT_TRUE(as_a([](ZqDatabase* db) { return child_expect(db, insert("t", 2), kMutatedOne); }));
      EXPECT_EQ(run(b.get(), "UPDATE t SET v = 'b' WHERE id = 2"), kMutatedOne);
      ASSERT_EQ(zq_begin_transaction(b.get()), 1) << last_error();
      EXPECT_EQ(run(b.get(), insert("t", 3)), kMutatedOne);
      ASSERT_EQ(zq_commit_transaction(b.get()), 1) << last_error();

      const std::vector<uint64_t> five = {1, 2, 3, 4, 5};
      Handle fresh(zq_open_dev(dir.c_str()));
      for (ZqDatabase* handle : {b.get(), a.get(), fresh.get()}) {
        if (handle == nullptr) continue;
        EXPECT_EQ(head_of(handle), head(5));
        EXPECT_EQ(sequences_in_stream(handle), five);
        EXPECT_EQ(ids_of(handle), ids({1, 2, 3}));
      }
    }
  }
}

// Sequence 6: on a logged workspace, A's catalog is older than B's CREATE TABLE when A's
// statement fails. The failure is the statement's own; nothing changes and every handle, and a
// later open, goes on with B's table.
TEST_F(SeveralHandlesLogged, FailedStatementOfAStaleHandleChangesNothing) {
  struct Case {
    const char* statement;  // A's, failing
    const char* error;
  };
  const Case cases[] = {
      {"INSERT INTO t9 VALUES (1, 'x')", "table not found: t9"},
      {"INSERT INTO t1 VALUES (1, 'again')", "schema error: duplicate value for unique column `id`"},
      {"UPDATE t9 SET v = 1 WHERE id = 1", "table not found: t9"},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (Where where : {Where::ThisProcess, Where::Child}) {
      SCOPED_TRACE(std::string(c.statement) + ", B in " + where_name(where));
      const std::string dir = at("ws" + std::to_string(++n)).string();
      Handle a(zq_open_dev(dir.c_str()));
      ASSERT_NE(a.get(), nullptr) << last_error();
      ASSERT_EQ(zq_enable_commit_log(a.get(), 0, 0, 0), 1) << last_error();
      auto b_creates = [](ZqDatabase* db) {
        return child_expect(db, "CREATE TABLE t1 (id UNIQUE, v)", kDone) &&
               child_expect(db, insert("t1", 1), kMutatedOne);
      };
      Handle b = where == Where::ThisProcess ? Handle(zq_open_dev(dir.c_str())) : nullptr;
      if (where == Where::ThisProcess) {
        EXPECT_TRUE(b_creates(b.get()));
      } else {
        EXPECT_EQ(run_in_child([&] {
                    Handle child(zq_open_dev(dir.c_str()));
                    return child.get() != nullptr && b_creates(child.get()) ? 0 : 1;
                  }),
                  0);
      }
      EXPECT_EQ(run(a.get(), c.statement), std::string("error: ") + c.error);
      EXPECT_EQ(head_of(a.get()), head(2));
      {
        Handle fresh(zq_open_dev(dir.c_str()));
        ASSERT_NE(fresh.get(), nullptr) << last_error();
        EXPECT_EQ(ids_of(fresh.get(), "t1"), ids({1}));
        EXPECT_EQ(head_of(fresh.get()), head(2));
      }
      EXPECT_EQ(run(a.get(), insert("t1", 2)), kMutatedOne);
      if (b) {
        EXPECT_EQ(run(b.get(), insert("t1", 3)), kMutatedOne);
      }
      const std::vector<int> want = b ? std::vector<int>{1, 2, 3} : std::vector<int>{1, 2};
      Handle fresh(zq_open_dev(dir.c_str()));
      for (ZqDatabase* handle : {a.get(), b.get(), fresh.get()}) {
        if (handle == nullptr) continue;
        EXPECT_EQ(ids_of(handle, "t1"), ids(want));
        // One record for the CREATE TABLE and one for each row.
        EXPECT_EQ(sequences_in_stream(handle).size(), want.size() + 1);
      }
    }
  }
}

}  // namespace
}  // namespace zq_ffi_test
