// What a transaction reports when one file operation fails, checked against what the workspace
// then holds. Every counted operation of a COMMIT (and of a whole execute_many, which runs its
// own BEGIN and COMMIT) is failed once in turn, with ENOSPC and with EIO, with the commit log
// off and on. The answer must be true: success means the rows are there; a plain error means
// nothing changed (an explicit transaction stays open and can still be rolled back or committed
// again); "transaction outcome is unknown" is the only answer allowed once the commit point has
// passed, and the handle then agrees with what a fresh open finds.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/statement_api/write_batch.h"
#include "db/txn/transaction.h"
#include "platform/fault_injection.h"
#include "support/crash_points.h"
#include "txn_workspace.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::I;
using testing::kBeginRows;
using testing::must_mutate;
using testing::must_select;
using testing::run_sql;
using testing::Rows;
using testing::T;
using testing::TxnMode;

constexpr auto& kOps = testing_platform::kEveryFaultOp;
constexpr int kErrors[] = {ENOSPC, EIO};
constexpr char kUnknown[] = "transaction outcome is unknown: ";

const std::string kLong = "a text long enough to live in the blob store";
// The explicit transaction: a row with a blob, and an update of the fixture's row.
const Rows kCommittedRows = {{I(2), T(kLong)}, {I(10), T("one")}};
// execute_many's two rows after the fixture's.
const Rows kBatchRows = {{I(1), T("one")}, {I(3), T(kLong)}, {I(4), T("four")}};

enum class Answer { Ok, Plain, Unknown };

Answer answer_of(const std::string& text) {
  if (text == "<ok>") return Answer::Ok;
  return text.starts_with(kUnknown) ? Answer::Unknown : Answer::Plain;
}

class CommitFaultSweep : public testing::TxnWorkspaceTest {
 protected:
  void SetUp() override {
    TxnWorkspaceTest::SetUp();
    keep_base();
  }

  // No transaction file is left once the workspace has been opened again.
  void expect_no_transaction_files(const std::string& where) const {
    for (const char* name : {".zq_transaction_active", ".zq_transaction_backup", ".zq-log/active",
                             ".zq-log/preparing"}) {
      EXPECT_FALSE(exists(name)) << where << ": " << name;
    }
  }

  // Runs `prepare` unarmed, then `act` with the nth call of `op` failing with `error`, on a fresh
  // copy of the workspace; returns the handle for the checks. Without an op, counts the calls of
  // `act` into `counts`.
  struct Run {
    std::optional<Database> db;
    std::string text;
  };
  Run run(const std::function<void(Database&)>& prepare,
          const std::function<std::string(Database&)>& act, std::optional<FaultOp> op, uint64_t n,
          int error, uint64_t* counts = nullptr) {
    reset_workspace();
    Run r;
    r.db = open_db();
    if (!r.db) return r;
    prepare(*r.db);
    ScopedFaultInjection injection;
    if (op) injection.fail_nth(*op, n, error);
    r.text = act(*r.db);
    if (counts != nullptr) {
      for (FaultOp o : kOps) counts[static_cast<size_t>(o)] = injection.count(o);
    }
    return r;
  }

  // Every case of the sweep: each counted call of each operation, failed with each error.
  template <typename Check>
  void sweep(const std::function<void(Database&)>& prepare,
             const std::function<std::string(Database&)>& act, Check check) {
    uint64_t counts[kFaultOpCount] = {};
    {
      Run counted = run(prepare, act, std::nullopt, 0, 0, counts);
      ASSERT_EQ(counted.text, "<ok>");
    }
    ASSERT_GT(counts[static_cast<size_t>(FaultOp::Fsync)], 0u);
    int answers[3] = {0, 0, 0};
    for (FaultOp op : kOps) {
      for (uint64_t n = 1; n <= counts[static_cast<size_t>(op)]; ++n) {
        for (int error : kErrors) {
          const std::string where = "op " + std::to_string(static_cast<int>(op)) + " #" +
                                    std::to_string(n) + " errno " + std::to_string(error);
          Run r = run(prepare, act, op, n, error);
          ASSERT_TRUE(r.db) << where;
          const Answer answer = answer_of(r.text);
          ++answers[static_cast<int>(answer)];
          check(*r.db, answer, error, where + ": " + r.text);
          r.db.reset();
          expect_no_transaction_files(where);
          if (HasFailure()) return;
        }
      }
    }
    EXPECT_GT(answers[static_cast<int>(Answer::Plain)], 0);
  }
};

// COMMIT of an explicit transaction. A plain error leaves the transaction open: a ROLLBACK
// (after EIO) gives back the state at BEGIN, a second COMMIT (after ENOSPC) commits it once.
// An unknown outcome ends the transaction with the commit in place, as the handle shows it.
TEST_P(CommitFaultSweep, EveryAnswerOfAFailedCommitAgreesWithTheWorkspace) {
  int unknown = 0;
  sweep(
      [](Database& db) {
        ASSERT_TRUE(begin_transaction(db));
        must_mutate(db, "INSERT INTO t VALUES (2, '" + kLong + "')");
        must_mutate(db, "UPDATE t SET a = 10 WHERE a = 1");
      },
      [](Database& db) { return error_text(commit_transaction(db)); },
      [&](Database& db, Answer answer, int error, const std::string& where) {
        switch (answer) {
          case Answer::Ok:
            EXPECT_FALSE(db.transaction.is_open()) << where;
            EXPECT_EQ(rows_on_disk(), kCommittedRows) << where;
            break;
          case Answer::Plain: {
            ASSERT_TRUE(db.transaction.is_open()) << where;
            const bool retry = error == ENOSPC;
            const Status ended = retry ? commit_transaction(db) : rollback_transaction(db);
            ASSERT_TRUE(ended) << where << ": " << error_text(ended);
            const Rows expected = retry ? kCommittedRows : kBeginRows;
            EXPECT_EQ(must_select(db, "SELECT * FROM t"), expected) << where;
            EXPECT_EQ(rows_on_disk(), expected) << where;
            break;
          }
          case Answer::Unknown:
            ++unknown;
            EXPECT_FALSE(db.transaction.is_open()) << where;
            EXPECT_FALSE(db.needs_reopen) << where;
            EXPECT_EQ(must_select(db, "SELECT * FROM t"), kCommittedRows) << where;
            EXPECT_EQ(rows_on_disk(), kCommittedRows) << where;
            // The handle goes on writing.
            EXPECT_EQ(error_text(run_sql(db, "INSERT INTO t VALUES (5, 'five')")), "<ok>")
                << where;
            break;
        }
      });
  // The directory flush after the commit point, with each error.
  EXPECT_EQ(unknown, 2);
}

// execute_many runs its own transaction; whatever it answers, the workspace agrees.
TEST_P(CommitFaultSweep, EveryAnswerOfAFailedBatchAgreesWithTheWorkspace) {
  const std::vector<std::vector<Value>> batch = {{Value::integer(3), Value::text(kLong)},
                                                 {Value::integer(4), Value::text("four")}};
  sweep([](Database&) {},
        [&](Database& db) {
          return error_text(execute_many(db, "INSERT INTO t VALUES (?, ?)", batch));
        },
        [&](Database& db, Answer answer, int, const std::string& where) {
          EXPECT_FALSE(db.transaction.is_open()) << where;
          const Rows disk = rows_on_disk();
          switch (answer) {
            case Answer::Ok:
              EXPECT_EQ(disk, kBatchRows) << where;
              break;
            case Answer::Plain:
              EXPECT_EQ(disk, kBeginRows) << where;
              EXPECT_EQ(must_select(db, "SELECT * FROM t"), kBeginRows) << where;
              break;
            case Answer::Unknown:
              // Past its commit point the batch is in place, as the handle shows; after a failed
              // rollback the handle must be reopened, and the reopen finds none of it.
              if (db.needs_reopen) {
                EXPECT_EQ(disk, kBeginRows) << where;
              } else {
                EXPECT_EQ(disk, kBatchRows) << where;
                EXPECT_EQ(must_select(db, "SELECT * FROM t"), disk) << where;
              }
              break;
          }
        });
}

INSTANTIATE_TEST_SUITE_P(Modes, CommitFaultSweep,
                         ::testing::Values(TxnMode::Marker, TxnMode::Journal), testing::mode_name);

}  // namespace
}  // namespace zq
