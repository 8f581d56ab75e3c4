/*
 * Tests FileLock. open creates or opens a lock file, try_lock takes an exclusive lock without
 * waiting and reports a refusal as an error that is_lock_conflict recognizes, and unlock releases
 * the lock. Conflicts are checked both between two handles in one process and between a parent and
 * a child run through run_in_child, whose exit code carries the child's outcome.
 */
#include "platform/lock.h"

#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing_platform::run_in_child;
using LockTest = testing_platform::ScratchDirTest;

TEST_F(LockTest, TwoLocksInOneProcessConflict) {
  Result<FileLock> first = FileLock::open(at(".zq_transaction.lock"));
  Result<FileLock> second = FileLock::open(at(".zq_transaction.lock"));
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  ASSERT_TRUE(first->try_lock());
  // A second handle on the same file is refused even within one process, so the lock is held by
  // the opened handle.
  Result<void> refused = second->try_lock();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_lock_conflict(refused.error()));
  EXPECT_EQ(refused.error().text(), "Resource temporarily unavailable (os error 11)");
  // A refused try_lock leaves the handle unlocked.
  EXPECT_FALSE(second->locked());

  first->unlock();
  ASSERT_TRUE(second->try_lock());
  *first = FileLock();  // closing the descriptor of an unlocked FileLock keeps the other's lock
  Result<FileLock> third = FileLock::open(at(".zq_transaction.lock"));
  ASSERT_TRUE(third);
  // While second holds the lock, a newly opened third handle is refused.
  EXPECT_FALSE(third->try_lock());
  *second = FileLock();
  // Replacing second with an empty FileLock releases its lock, so third can now take it.
  EXPECT_TRUE(third->try_lock());
  EXPECT_TRUE(fs::is_regular_file(at(".zq_transaction.lock")));  // never deleted
}

TEST_F(LockTest, AForkedChildIsRefusedWhileTheParentHoldsTheLock) {
  Result<FileLock> held = FileLock::open(at("vault.zqdb.zqlock"));
  ASSERT_TRUE(held);
  ASSERT_TRUE(held->try_lock());
  auto child_attempt = [&] {
    Result<FileLock> own = FileLock::open(at("vault.zqdb.zqlock"));
    if (!own) return 1;
    Result<void> r = own->try_lock();
    if (r) return 0;
    // The child returns 10 for a conflict, 0 for success, 1 if opening fails and 2 for any other
    // error, so the parent can tell each outcome apart from the exit status.
    return is_lock_conflict(r.error()) ? 10 : 2;
  };
  EXPECT_EQ(run_in_child(child_attempt), 10);
  held->unlock();
  EXPECT_EQ(run_in_child(child_attempt), 0);
}

TEST_F(LockTest, OpeningKeepsContentAndRefusesALinkOrDirectory) {
  put(at("lock"), "left by someone");
  // Opening an existing file keeps its content rather than truncating it.
  ASSERT_TRUE(FileLock::open(at("lock")));
  EXPECT_EQ(get(at("lock")), "left by someone");

  fs::create_symlink(at("lock"), at("link.zqlock"));
  Result<FileLock> via_link = FileLock::open(at("link.zqlock"));
  ASSERT_FALSE(via_link);
  // A link path is refused with ELOOP and a directory path also fails, so a lock is only ever
  // taken on a regular file.
  EXPECT_EQ(via_link.error().os_code(), ELOOP);
  fs::create_directory(at("dir.zqlock"));
  EXPECT_FALSE(FileLock::open(at("dir.zqlock")));
}

}  // namespace
}  // namespace zq
