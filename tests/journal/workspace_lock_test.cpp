/*
 * Exercises the workspace lock taken by lock_workspace on a scratch directory. The first caller
 * gets a FileLock. Later callers are refused at once with one fixed error text. This holds until
 * the holder releases it, either through release_workspace_lock or by destroying the FileLock. The
 * same refusal is expected from a child process run by run_in_child, so the lock must exclude
 * other processes as well as other handles. A kept, unlocked FileLock can be passed back to lock
 * again, and a symlink at the lock path is refused.
 */
#include "journal/workspace_lock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/child_process.h"
#include "support/error_text.h"
#include "support/scratch_dir.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing_platform::run_in_child;
using WorkspaceLockTest = testing_platform::ScratchDirTest;

// Exact text every refused attempt is compared with; a change in the lock error's wording fails
// each test that uses it.
constexpr char kHeldText[] =
    "transaction error: workspace transaction is active in another handle or process: "
    "Resource temporarily unavailable (os error 11)";

TEST_F(WorkspaceLockTest, ASecondHandleIsRefusedAtOnceUntilTheFirstReleases) {
  Result<FileLock> first = lock_workspace(dir_);
  ASSERT_TRUE(first) << error_text(first);
  EXPECT_TRUE(first->locked());
  // The second call must return this error rather than wait, or the test would hang here.
  EXPECT_EQ(error_text(lock_workspace(dir_)), kHeldText);

  release_workspace_lock(std::move(*first));
  EXPECT_TRUE(fs::exists(at(".zq_transaction.lock")));  // never deleted
  Result<FileLock> second = lock_workspace(dir_);
  ASSERT_TRUE(second) << error_text(second);
  { FileLock released = std::move(*second); }  // releasing the object unlocks
  EXPECT_TRUE(lock_workspace(dir_));
  // The lock file is expected to stay empty: taking the lock writes nothing into it.
  EXPECT_EQ(get(at(".zq_transaction.lock")), "");
}

TEST_F(WorkspaceLockTest, AnotherProcessIsRefusedWhileTheLockIsHeld) {
  Result<FileLock> held = lock_workspace(dir_);
  ASSERT_TRUE(held);
  auto child_locks = [&] {
    return run_in_child([&] {
      Result<FileLock> lock = lock_workspace(dir_);
      if (lock) return 0;
      // Exit code 0 means the child got the lock, 1 that it met the expected refusal, and 2 any
      // other error, so a wrong message is not mistaken for either outcome.
      return error_text(lock) == kHeldText ? 1 : 2;
    });
  };
  EXPECT_EQ(child_locks(), 1);
  release_workspace_lock(std::move(*held));
  // After the release the same child body now succeeds.
  EXPECT_EQ(child_locks(), 0);
}

// A kept lock file is locked again only while its path still names it: once the file is
// replaced, a lock on the old one would exclude nobody, so the path's file decides.
TEST_F(WorkspaceLockTest, AKeptLockFileIsUsedOnlyWhileItsPathNamesIt) {
  Result<FileLock> first = lock_workspace(dir_);
  ASSERT_TRUE(first) << error_text(first);
  first->unlock();
  // Handing the kept FileLock back relocks the same file while the path still names it.
  Result<FileLock> again = lock_workspace(dir_, std::move(*first));
  ASSERT_TRUE(again) << error_text(again);
  EXPECT_EQ(error_text(lock_workspace(dir_)), kHeldText);
  again->unlock();

  fs::remove(at(".zq_transaction.lock"));
  Result<FileLock> other = lock_workspace(dir_);  // another handle, on the new file
  ASSERT_TRUE(other) << error_text(other);
  // The kept lock refers to the removed file, so it is expected to be refused by the new file that
  // other holds.
  EXPECT_EQ(error_text(lock_workspace(dir_, std::move(*again))), kHeldText);
  release_workspace_lock(std::move(*other));
  // An empty FileLock{} is expected to behave like no kept lock at all.
  EXPECT_TRUE(lock_workspace(dir_, FileLock{}));
}

TEST_F(WorkspaceLockTest, ALinkAtTheLockPathIsRefused) {
  put(at("elsewhere"), "");
  fs::create_symlink(at("elsewhere"), at(".zq_transaction.lock"));
  Result<FileLock> lock = lock_workspace(dir_);
  ASSERT_FALSE(lock);
  // The symlink is refused with ELOOP instead of the lock being taken on elsewhere.
  EXPECT_EQ(lock.error().os_code(), ELOOP);
}

}  // namespace
}  // namespace zq
