// A process killed during a write outside a transaction on an unlogged workspace loses at most
// that write. For each kind of write a host can make there, a child process runs the call and is
// stopped at every file operation it makes, in turn, just before or just after the operation.
// The next open must find the state before the call or the one after it (a dump import: the
// statements before the one in flight), and a later write on top of it must keep it: a change
// the dead process left half made (a deleted row's end stamps, rows on a tail page) must not
// surface with the later write's clock.
//
// A killed process loses no written byte, so only the operations that change files give new
// states to open: by default the child is stopped just after each of those (and before the first
// of each class); ZQ_CRASH_ALL=1 stops it before and after every operation of every class.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fault_injection.h"
#include "support/child_process.h"
#include "support/crash_points.h"
#include "unlogged_writes.h"

namespace zq {
namespace {

using testing::error_text;
using testing::unlogged::kDump;
using testing::unlogged::kLaterWrite;
using testing::unlogged::same_state;
using testing::unlogged::UnloggedWorkspaceTest;
using testing::unlogged::visible_state;
using testing::unlogged::write_cases;
using testing_platform::crash_points;
using testing_platform::CrashPoint;
using testing_platform::run_in_child;

constexpr auto& kOps = testing_platform::kEveryFaultOp;

class UnloggedWriteCrash : public UnloggedWorkspaceTest {
 protected:
  std::vector<CrashPoint> count_points() {
    reset_workspace();
    std::optional<Database> db = open_ws(ws(), "count");
    if (!db) return {};
    ScopedFaultInjection injection;
    const auto ran = GetParam().run(*db);
    EXPECT_TRUE(ran.status) << error_text(ran.status);
    std::vector<CrashPoint> points = crash_points(kOps, injection);
    if (every_point()) return points;
    std::erase_if(points, [](const CrashPoint& point) {
      return point.timing == CrashTiming::Before ? point.n > 1 : !changes_files(point.op);
    });
    return points;
  }

  static bool every_point() {
    const char* all = std::getenv("ZQ_CRASH_ALL");
    return all != nullptr && std::string_view(all) != "" && std::string_view(all) != "0";
  }

  static bool changes_files(FaultOp op) {
    return op == FaultOp::Write || op == FaultOp::Rename || op == FaultOp::Create ||
           op == FaultOp::Remove || op == FaultOp::Truncate || op == FaultOp::Copy;
  }

  // The states a crash may leave: before and after the call, and for the dump import every
  // prefix of its statements.
  std::vector<const Reference*> allowed_states() {
    std::vector<const Reference*> allowed = {&before(), &after()};
    if (GetParam().name == "ImportSqlDump") {
      for (size_t done = 1; done < kDump.size(); ++done) {
        std::vector<bool> ran(kDump.size(), false);
        for (size_t i = 0; i < done; ++i) ran[i] = true;
        allowed.push_back(&dump_reference(ran));
      }
    }
    return allowed;
  }
};

TEST_P(UnloggedWriteCrash, AProcessKilledDuringTheWriteLosesAtMostThatWrite) {
  const std::vector<CrashPoint> points = count_points();
  ASSERT_FALSE(points.empty());
  const std::vector<const Reference*> allowed = allowed_states();
  int failed_points = 0;
  uint64_t kept = 0;
  for (const CrashPoint& point : points) {
    const std::string where = point.text();
    reset_workspace();
    const int status = run_in_child([&] {
      Result<Database> db = open_workspace(ws());
      if (!db) return 1;
      ScopedFaultInjection injection;
      point.arm(injection);
      (void)GetParam().run(*db);
      return 0;
    });
    ASSERT_EQ(status, kCrashExitCode) << where;
    const std::string found = state_on_disk();
    const Reference* matched = nullptr;
    for (const Reference* state : allowed) {
      if (found == state->state) matched = state;
    }
    if (matched == nullptr) {
      same_state(found, before().state,
                 where + ": the open found neither the state before nor after");
    } else {
      kept += matched == &after() ? 1 : 0;
      std::optional<Database> db = open_ws(ws(), where);
      if (db) {
        Result<QueryResult> later = testing::run_sql(*db, kLaterWrite);
        EXPECT_TRUE(later) << where << ": the later write failed: " << error_text(later);
        same_state(visible_state(*db), matched->after_later_write, where + ": after a later write");
      }
      same_state(state_on_disk(), matched->after_later_write,
                 where + ": a fresh open after a later write");
    }
    if (HasFailure() && ++failed_points >= 3) return;
  }
  // A crash after the last operation keeps the write; one before the first loses it.
  EXPECT_GT(kept, 0u);
}

INSTANTIATE_TEST_SUITE_P(Writes, UnloggedWriteCrash, ::testing::ValuesIn(write_cases()),
                         testing::unlogged::case_name);

}  // namespace
}  // namespace zq
