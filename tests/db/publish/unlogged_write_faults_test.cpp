// A write outside a transaction on an unlogged workspace that fails in a file operation changes
// nothing. For each kind of write a host can make there, every file operation the call makes is
// failed once in turn, with a full disk (ENOSPC) and with an I/O error (EIO). A call that
// answers success must have made its whole change; a call that answers an error must leave the
// workspace exactly as it was, as read by the same handle, by a second handle opened before the
// call and by a fresh open. Either way the same handle must then write again, and a fresh open
// must see that write.
//
// By default a class with many operations of one call is sampled (its first and last few and some
// between: the last ones are where a write is published), and a full disk is tried only on the
// classes that take space (writes, creations, copies, length changes); ZQ_FAULT_ALL=1 fails every
// operation with both errors.
#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fault_injection.h"
#include "support/crash_points.h"
#include "unlogged_writes.h"

namespace zq {
namespace {

using testing::error_text;
using testing::unlogged::kLaterWrite;
using testing::unlogged::Outcome;
using testing::unlogged::state_difference;
using testing::unlogged::UnloggedWorkspaceTest;
using testing::unlogged::visible_state;
using testing::unlogged::without_log;
using testing::unlogged::write_cases;

constexpr auto& kOps = testing_platform::kEveryFaultOp;

// The class's name in failure messages; kOps lists the classes in this order.
std::string op_name(FaultOp op) {
  constexpr const char* kNames[] = {"read",   "write", "fsync",    "rename", "create",
                                    "remove", "copy",  "truncate", "lock",   "random"};
  for (size_t i = 0; i < std::size(kOps); ++i) {
    if (kOps[i] == op) return kNames[i];
  }
  return "?";
}

bool every_point() {
  const char* all = std::getenv("ZQ_FAULT_ALL");
  return all != nullptr && std::string_view(all) != "" && std::string_view(all) != "0";
}

// The operations of a class to fail, 1-based, out of `count`.
std::vector<uint64_t> points_of(uint64_t count) {
  std::vector<uint64_t> points;
  for (uint64_t n = 1; n <= count; ++n) {
    const bool edge = n <= 3 || n + 3 > count;
    const bool between = n == count / 3 || n == count / 2 || n == 2 * count / 3;
    if (every_point() || count <= 10 || edge || between) points.push_back(n);
  }
  return points;
}

// Whether `os_error` is tried on the operations of `op`.
bool tried_with(FaultOp op, int os_error) {
  if (os_error != ENOSPC || every_point()) return true;
  return op == FaultOp::Write || op == FaultOp::Create || op == FaultOp::Copy ||
         op == FaultOp::Truncate;
}

class UnloggedWriteFault : public UnloggedWorkspaceTest {
 protected:
  // The file operations the call makes, by class, counted on a fresh copy without faults.
  std::vector<std::pair<FaultOp, uint64_t>> count_operations() {
    reset_workspace();
    std::optional<Database> db = open_ws(ws(), "count");
    if (!db) return {};
    std::vector<std::pair<FaultOp, uint64_t>> counts;
    ScopedFaultInjection injection;
    Outcome ran = GetParam().run(*db);
    EXPECT_TRUE(ran.status) << error_text(ran.status);
    for (FaultOp op : kOps) counts.emplace_back(op, injection.count(op));
    return counts;
  }

  // What one failed operation led to: whether the call reported it, and every way in which a
  // reader or the next write found the workspace other than the call's answer allows.
  struct PointResult {
    bool reported = false;
    std::string answer;
    std::vector<std::string> problems;
  };

  // Fails the nth `op` of the call with `os_error` and checks what every reader sees.
  PointResult fail_once(FaultOp op, uint64_t n, int os_error) {
    PointResult result;
    auto check = [&](const std::string& found, const std::string& expected, const char* who) {
      if (auto difference = state_difference(found, expected)) {
        result.problems.push_back(std::string(who) + ": " + *difference);
      }
    };
    reset_workspace();
    std::optional<Database> db = open_ws(ws(), "the handle");
    std::optional<Database> other = open_ws(ws(), "the second handle");
    if (!db || !other) return result;
    check(visible_state(*other, false), without_log(before().state), "before the call");
    Outcome outcome;
    {
      ScopedFaultInjection injection;
      injection.fail_nth(op, n, os_error);
      outcome = GetParam().run(*db);
    }
    result.reported = !outcome.status;
    result.answer = outcome.status ? "success" : error_text(outcome.status);
    // A write that runs in a transaction of its own (or switches the log on) can fail past its
    // commit point, in the directory flush after the marker's removal or the logged manifest's
    // rename. It answers that the outcome is unknown, and what every reader then sees is the
    // disk: the change, or (where a failure came before the commit point) the state before it.
    const bool unknown =
        (!outcome.status && outcome.status.error().is(ErrorKind::TransactionOutcomeUnknown)) ||
        std::find(outcome.dump_unknown.begin(), outcome.dump_unknown.end(), true) !=
            outcome.dump_unknown.end();
    if (unknown) {
      Outcome done;
      done.dump_ran = outcome.dump_ran;
      for (size_t i = 0; i < outcome.dump_unknown.size(); ++i) {
        if (outcome.dump_unknown[i]) done.dump_ran[i] = true;
      }
      if (state_on_disk() == expected_after(done).state) outcome = std::move(done);
    }
    const Reference& expected = expected_after(outcome);
    check(visible_state(*db), expected.state, "the same handle");
    check(visible_state(*other, false), without_log(expected.state), "a second handle");
    check(state_on_disk(), expected.state, "a fresh open");
    Result<QueryResult> later = testing::run_sql(*db, kLaterWrite);
    if (!later) result.problems.push_back("the next write failed: " + error_text(later));
    check(state_on_disk(), expected.after_later_write, "a fresh open after the next write");
    return result;
  }
};

TEST_P(UnloggedWriteFault, AFailedFileOperationLeavesTheWorkspaceAsItWas) {
  const auto counts = count_operations();
  ASSERT_FALSE(counts.empty());
  uint64_t total = 0;
  for (const auto& [op, count] : counts) total += count;
  ASSERT_GT(total, 0u) << "the call made no file operation";
  (void)before();
  (void)after();
  // Every point that went wrong is listed; the first few in full.
  std::string wrong_points;
  int wrong = 0;
  for (int os_error : {ENOSPC, EIO}) {
    uint64_t reported = 0;
    for (const auto& [op, count] : counts) {
      if (!tried_with(op, os_error)) continue;
      for (uint64_t n : points_of(count)) {
        const std::string where = std::string(os_error == ENOSPC ? "ENOSPC" : "EIO") + " at " +
                                  op_name(op) + " " + std::to_string(n) + " of " +
                                  std::to_string(count);
        const PointResult result = fail_once(op, n, os_error);
        reported += result.reported ? 1 : 0;
        if (result.problems.empty()) continue;
        wrong_points += "\n  " + where + " (" + result.answer.substr(0, 60) + ")";
        if (++wrong > 2) continue;
        std::string details;
        for (const std::string& problem : result.problems) details += "\n- " + problem;
        ADD_FAILURE() << where << ", the call answered " << result.answer << ":" << details;
      }
    }
    // Writing the change needs at least one write, so some failure must reach the caller.
    EXPECT_GT(reported, 0u);
  }
  EXPECT_EQ(wrong, 0) << "failed operations that left a state the answer does not allow:"
                      << wrong_points;
}

INSTANTIATE_TEST_SUITE_P(Writes, UnloggedWriteFault, ::testing::ValuesIn(write_cases()),
                         testing::unlogged::case_name);

}  // namespace
}  // namespace zq
