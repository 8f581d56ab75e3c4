// Flushes issued together: every target durable afterwards (through the ring, and one by one
// under the fault-injection seam, where each is its own counted flush), and failures reported.
#include "platform/flush_batch.h"

#include <cerrno>
#include <string>

#include "platform/fault_injection.h"
#include "platform/fs.h"
#include "platform/power_loss.h"
#include "support/scratch_dir.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing_platform::bytes_of;

class FlushBatchTest : public testing_platform::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    fs::create_directories(root() / "sub");
  }
  fs::path root() const { return dir_ / "root"; }

  static File write_new(const fs::path& path, const std::string& text) {
    Result<File> file = File::create_exclusive(path);
    EXPECT_TRUE(file);
    EXPECT_TRUE(file->write_at(0, bytes_of(text)));
    return std::move(*file);
  }
};

TEST_F(FlushBatchTest, FlushesManyFilesAndDirectoriesThroughTheRing) {
  std::vector<File> files;
  FlushBatch batch;
  // More targets than one ring round takes.
  for (int i = 0; i < 40; ++i) {
    files.push_back(write_new(root() / "sub" / ("f" + std::to_string(i)), "text " + std::to_string(i)));
  }
  for (File& file : files) batch.add_file(file);
  batch.add_directory(root() / "sub");
  batch.add_directory(root() / "sub" / ".");  // the same directory once
  batch.add_directory(root());
  EXPECT_FALSE(batch.empty());
  Status flushed = batch.flush();
  ASSERT_TRUE(flushed) << format_error(flushed.error());
  EXPECT_TRUE(batch.empty());
  EXPECT_EQ(get(root() / "sub" / "f39"), "text 39");
  EXPECT_TRUE(batch.flush());  // an empty batch
}

TEST_F(FlushBatchTest, AMissingDirectoryFailsTheBatch) {
  File file = write_new(root() / "f", "x");
  FlushBatch batch;
  batch.add_file(file);
  batch.add_directory(root() / "missing");
  Status flushed = batch.flush();
  ASSERT_FALSE(flushed);
  EXPECT_TRUE(flushed.error().is(ErrorKind::Io)) << format_error(flushed.error());
}

TEST_F(FlushBatchTest, UnderTheSeamEachTargetIsACountedFlushInOrder) {
  File a = write_new(root() / "sub" / "a", "a");
  File b = write_new(root() / "sub" / "b", "b");
  ScopedFaultInjection injection;
  FlushBatch batch;
  batch.add_file(a);
  batch.add_file(b);
  batch.add_directory(root() / "sub");
  ASSERT_TRUE(batch.flush());
  EXPECT_EQ(injection.count(FaultOp::Fsync), 3u);

  // The second flush fails: the error comes back, the third is not tried.
  injection.reset_counts();
  injection.fail_nth(FaultOp::Fsync, 2, EIO);
  batch.add_file(a);
  batch.add_file(b);
  batch.add_directory(root() / "sub");
  Status flushed = batch.flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(injection.count(FaultOp::Fsync), 2u);
}

// Every flush the ring reports ends by one rule: an interrupted one (EINTR), or one the kernel
// refuses through the ring (EINVAL, EOPNOTSUPP), is done again with a plain fsync; any other
// error fails the batch.
TEST_F(FlushBatchTest, ThroughTheRingAnInterruptedFlushIsDoneAgainAndOtherErrorsFail) {
  File a = write_new(root() / "sub" / "a", "a");
  File b = write_new(root() / "sub" / "b", "b");
  ScopedFaultInjection injection;
  set_flush_batch_order(FlushBatchOrder::Together);
  struct Case {
    int reported;
    int expected;  // 0: the batch succeeds
  };
  for (const Case& c : {Case{0, 0}, Case{EINTR, 0}, Case{EINVAL, 0}, Case{EOPNOTSUPP, 0},
                        Case{EIO, EIO}, Case{ENOSPC, ENOSPC}}) {
    SCOPED_TRACE(c.reported);
    injection.reset_counts();
    if (c.reported != 0) injection.fail_nth(FaultOp::Fsync, 2, c.reported);
    FlushBatch batch;
    batch.add_file(a);
    batch.add_file(b);
    batch.add_directory(root() / "sub");
    Status flushed = batch.flush();
    // One counted flush per target, whatever came back.
    EXPECT_EQ(injection.count(FaultOp::Fsync), 3u);
    if (c.expected == 0) {
      EXPECT_TRUE(flushed) << format_error(flushed.error());
    } else {
      ASSERT_FALSE(flushed);
      EXPECT_EQ(flushed.error(), DbError::io_os(c.expected)) << format_error(flushed.error());
    }
  }
  set_flush_batch_order(FlushBatchOrder::AsAdded);
}

TEST_F(FlushBatchTest, WhatTheBatchFlushedSurvivesAPowerCut) {
  ScopedPowerLossModel model(root(), 7);
  File a = write_new(root() / "sub" / "a", "kept");
  File b = write_new(root() / "sub" / "b", "lost");
  FlushBatch batch;
  batch.add_file(a);
  batch.add_directory(root() / "sub");
  ASSERT_TRUE(batch.flush());
  ASSERT_TRUE(model.materialize_all(dir_ / "cut"));
  for (PowerCutVariant variant : kPowerCutVariants) {
    const fs::path cut = dir_ / "cut" / power_cut_variant_name(variant) / "sub";
    EXPECT_EQ(get(cut / "a"), "kept") << power_cut_variant_name(variant);
    // b's name is durable with the directory, its unflushed bytes are not (a torn cut may keep
    // a sector of them).
    EXPECT_TRUE(fs::exists(cut / "b")) << power_cut_variant_name(variant);
    if (variant != PowerCutVariant::Torn) {
      EXPECT_EQ(get(cut / "b"), "") << power_cut_variant_name(variant);
    }
  }
}

// A directory opened before a rename is flushed through its handle under the name it has now,
// within the batch and on its own.
TEST_F(FlushBatchTest, AnOpenDirectoryIsFlushedUnderItsNewName) {
  ScopedPowerLossModel model(root(), 7);
  ASSERT_TRUE(zq::create_directory(root() / "staged"));
  ASSERT_TRUE(flush_directory(root()));
  Result<Directory> staged = Directory::open(root() / "staged");
  ASSERT_TRUE(staged) << format_error(staged.error());
  File a = write_new(root() / "staged" / "a", "in the batch");
  ASSERT_TRUE(rename_path(root() / "staged", root() / "placed", Overwrite::Refuse));
  ASSERT_TRUE(flush_directory(root()));
  FlushBatch batch;
  batch.add_file(a);
  batch.add_directory(*staged, root() / "placed");
  ASSERT_TRUE(batch.flush());
  File b = write_new(root() / "placed" / "b", "");
  ASSERT_TRUE(staged->flush(root() / "placed"));
  ASSERT_TRUE(model.materialize_all(dir_ / "cut"));
  for (PowerCutVariant variant : kPowerCutVariants) {
    const fs::path cut = dir_ / "cut" / power_cut_variant_name(variant) / "placed";
    EXPECT_EQ(get(cut / "a"), "in the batch") << power_cut_variant_name(variant);
    EXPECT_TRUE(fs::exists(cut / "b")) << power_cut_variant_name(variant);
  }
}

}  // namespace
}  // namespace zq
