/*
 * Tests ScopedFaultInjection through the file, lock and random calls it instruments. fail_nth arms
 * one class to fail its nth call with a chosen OS error, counting from when the arm is set, and
 * crash_nth ends the process at that call, before or after it runs. count reports the calls made
 * since the scope began or since reset_counts. An arm fires once, and leaving the scope disarms
 * whatever is still pending.
 */
#include "platform/fault_injection.h"

#include "platform/file.h"
#include "platform/lock.h"
#include "platform/random.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace zq {
namespace {

using testing_platform::bytes_of;
using testing_platform::run_in_child;
using FaultInjectionTest = testing_platform::ScratchDirTest;

TEST_F(FaultInjectionTest, InjectedWriteFailureIsAnIoErrorWithTheOsCode) {
  Result<File> f = File::create_exclusive(at("f"));
  ASSERT_TRUE(f);
  ScopedFaultInjection injection;
  injection.fail_nth(FaultOp::Write, 2, ENOSPC);
  ASSERT_TRUE(f->write_at(0, bytes_of("one")));
  Result<void> second = f->write_at(3, bytes_of("two"));
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().is(ErrorKind::Io));
  EXPECT_EQ(format_error(second.error()), "i/o error: No space left on device (os error 28)");
  ASSERT_TRUE(f->write_at(3, bytes_of("three")));  // an arm fires once
  EXPECT_EQ(get(at("f")), "onethree");
  // The failed write is counted too, so three calls give three.
  EXPECT_EQ(injection.count(FaultOp::Write), 3u);
}

TEST_F(FaultInjectionTest, EveryOperationClassCanBeFailed) {
  Result<File> f = File::create_exclusive(at("f"));
  ASSERT_TRUE(f);
  Result<FileLock> lock = FileLock::open(at("lock"));
  ASSERT_TRUE(lock);
  std::vector<uint8_t> buf(4);
  struct Case {
    FaultOp op;
    std::function<Result<void>()> call;
  };
  // Each call is wrapped to return Result<void>, so every class shares one table and one check.
  const Case cases[] = {
      {FaultOp::Read, [&] { return f->read_exact_at(0, buf); }},
      {FaultOp::Write, [&] { return f->write_at(0, buf); }},
      {FaultOp::Fsync, [&] { return f->flush(); }},
      {FaultOp::Truncate, [&] { return f->set_length(1); }},
      {FaultOp::Create, [&] { return File::create_exclusive(at("g")).map([](File&&) {}); }},
      {FaultOp::Lock, [&] { return lock->try_lock(); }},
      {FaultOp::Random, [&] { return fill_random(buf); }},
  };
  for (const Case& c : cases) {
    ScopedFaultInjection injection;
    injection.fail_nth(c.op, 1, EROFS);
    Result<void> r = c.call();
    ASSERT_FALSE(r) << static_cast<int>(c.op);
    EXPECT_EQ(r.error().os_code(), EROFS);
    EXPECT_EQ(injection.count(c.op), 1u);
  }
  // The failed create left no file, and the failed try_lock left no lock held.
  EXPECT_FALSE(std::filesystem::exists(at("g")));
  EXPECT_FALSE(lock->locked());
}

TEST_F(FaultInjectionTest, ArmsCountFromWhenTheyAreSetAndEndWithTheScope) {
  Result<File> f = File::create_exclusive(at("f"));
  ASSERT_TRUE(f);
  {
    ScopedFaultInjection injection;
    ASSERT_TRUE(f->flush());
    ASSERT_TRUE(f->flush());
    injection.fail_nth(FaultOp::Fsync, 1, EIO);  // the next one, not the first ever
    EXPECT_FALSE(f->flush());
    injection.reset_counts();
    EXPECT_EQ(injection.count(FaultOp::Fsync), 0u);
    injection.fail_nth(FaultOp::Fsync, 2, EIO);
    injection.disarm(FaultOp::Fsync);
    // Disarming before any fsync cancels the pending arm, so both of these flushes succeed.
    EXPECT_TRUE(f->flush());
    EXPECT_TRUE(f->flush());
    injection.fail_nth(FaultOp::Fsync, 1, EIO);
  }
  EXPECT_TRUE(f->flush());  // the scope's end disarmed the pending arm
}

// A crash at the Nth write, before it runs, leaves exactly N - 1 writes done; after it runs, N.
TEST_F(FaultInjectionTest, CrashAtTheNthWriteLeavesTheWritesBeforeIt) {
  constexpr uint64_t kRecords = 5;
  const std::string record = "record-";
  for (uint64_t n = 1; n <= kRecords; ++n) {
    for (CrashTiming timing : {CrashTiming::Before, CrashTiming::After}) {
      std::filesystem::remove(at("log"));
      int status = run_in_child([&] {
        Result<File> f = File::create_exclusive(at("log"));
        if (!f) return 1;
        ScopedFaultInjection injection;
        injection.crash_nth(FaultOp::Write, n, timing);
        // Each record goes right after the one before, so the file size counts the completed
        // writes: with n = 3 and the crash before the write, 2 records give 14 bytes.
        for (uint64_t i = 0; i < kRecords; ++i) {
          if (!f->write_at(i * record.size(), bytes_of(record))) return 2;
        }
        // Return codes 1 to 3 differ from kCrashExitCode, so any exit without the crash fails the
        // status check.
        return 3;  // the crash never came
      });
      ASSERT_EQ(status, kCrashExitCode) << n;
      uint64_t done = timing == CrashTiming::Before ? n - 1 : n;
      EXPECT_EQ(std::filesystem::file_size(at("log")), done * record.size())
          << "n=" << n << " timing=" << static_cast<int>(timing);
    }
  }
}

}  // namespace
}  // namespace zq
