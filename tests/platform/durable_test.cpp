/*
 * Checks the durable file procedures. write_file_atomically writes a temporary file and renames it
 * over the target, and create_file_durably makes a new file without replacing anything.
 * write_file_atomically_via uses a temporary path the caller names, and rename_durably moves an
 * entry. ScopedFaultInjection counts the instrumented calls and fails or crashes a chosen one, so
 * each step of a write can be failed in turn. run_in_child confines a crash to a child process
 * while the parent checks what the disk holds.
 */
#include "platform/durable.h"

#include "platform/fault_injection.h"
#include "support/child_process.h"
#include "support/scratch_dir.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing_platform::bytes_of;
using testing_platform::run_in_child;
using DurableTest = testing_platform::ScratchDirTest;

// Every operation class, so summing their counts gives every instrumented call that a write makes.
constexpr FaultOp kAllOps[] = {FaultOp::Read,   FaultOp::Write,  FaultOp::Fsync,    FaultOp::Rename,
                               FaultOp::Create, FaultOp::Remove, FaultOp::Truncate, FaultOp::Copy,
                               FaultOp::Lock,   FaultOp::Random};

TEST_F(DurableTest, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  put(at("target"), "old");
  ASSERT_TRUE(write_file_atomically(at("target"), bytes_of("new contents")));
  EXPECT_EQ(get(at("target")), "new contents");
  ASSERT_TRUE(
      write_file_atomically(at("second"), bytes_of(""), Overwrite::Replace, Durability::Unflushed));
  // Only the two targets remain, so neither call, flushed or not, left its temporary file behind.
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"second", "target"}));
}

TEST_F(DurableTest, RefusingOverwriteKeepsAnExistingTarget) {
  put(at("vault"), "sealed");
  Result<void> r = write_file_atomically(at("vault"), bytes_of("other"), Overwrite::Refuse);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().os_code(), EEXIST);
  EXPECT_EQ(get(at("vault")), "sealed");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"vault"});
}

// Every step of the replacement, failed in turn: the target holds the old bytes unless the
// failure came after the rename, and no temporary file stays behind.
TEST_F(DurableTest, EachFailedStepLeavesOldOrNewContentAndNoTemporaryFile) {
  struct Step {
    FaultOp op;
    uint64_t nth;
    const char* content_after;
  };
  // The order is the call order of one write: create, random, write, fsync, rename, then a second
  // fsync. That second fsync comes after the rename, so failing it leaves the new bytes in place.
  const Step steps[] = {
      {FaultOp::Create, 1, "old"}, {FaultOp::Random, 1, "old"}, {FaultOp::Write, 1, "old"},
      {FaultOp::Fsync, 1, "old"},  {FaultOp::Rename, 1, "old"}, {FaultOp::Fsync, 2, "new"},
  };
  {  // the table covers every instrumented call of the procedure
    put(at("target"), "old");
    ScopedFaultInjection injection;
    ASSERT_TRUE(write_file_atomically(at("target"), bytes_of("new")));
    uint64_t total = 0;
    for (FaultOp op : kAllOps) total += injection.count(op);
    // Six calls in all, matching the table, so an added instrumented step fails this check until
    // the table lists it.
    EXPECT_EQ(total, std::size(steps));
    EXPECT_EQ(injection.count(FaultOp::Fsync), 2u);
  }
  for (const Step& step : steps) {
    put(at("target"), "old");
    ScopedFaultInjection injection;
    injection.fail_nth(step.op, step.nth, EIO);
    // Starts true, so the check shows that the function itself sets it to false when the old
    // content stayed.
    bool in_place = true;
    Result<void> r = write_file_atomically(at("target"), bytes_of("new"), Overwrite::Replace,
                                           Durability::Flushed, NewFileMode::Shared, {}, &in_place);
    ASSERT_FALSE(r);
    EXPECT_EQ(format_error(r.error()), "i/o error: Input/output error (os error 5)");
    EXPECT_EQ(get(at("target")), step.content_after);
    // The caller learns which of the two the failure left.
    EXPECT_EQ(in_place, std::string(step.content_after) == "new");
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"target"});
  }
}

// A crash at any step leaves the target complete: old before the rename, new after it.
TEST_F(DurableTest, CrashAtAnyStepLeavesACompleteTarget) {
  struct Point {
    FaultOp op;
    uint64_t nth;
  };
  const Point points[] = {{FaultOp::Create, 1}, {FaultOp::Random, 1}, {FaultOp::Write, 1},
                          {FaultOp::Fsync, 1},  {FaultOp::Rename, 1}, {FaultOp::Fsync, 2}};
  // Different lengths and letters, so a target holding part of each, or a short write, matches
  // neither.
  std::string old_content(100000, 'o');
  std::string new_content(150000, 'n');
  for (const Point& p : points) {
    for (CrashTiming timing : {CrashTiming::Before, CrashTiming::After}) {
      put(at("target"), old_content);
      int status = run_in_child([&] {
        ScopedFaultInjection injection;
        injection.crash_nth(p.op, p.nth, timing);
        (void)write_file_atomically(at("target"), bytes_of(new_content));
        return 0;
      });
      ASSERT_EQ(status, kCrashExitCode);
      // Only a crash after the rename, or at the second fsync (which follows the rename, whether
      // the crash comes before or after that fsync), finds the new bytes.
      bool renamed = (p.op == FaultOp::Rename && timing == CrashTiming::After) ||
                     (p.op == FaultOp::Fsync && p.nth == 2);
      EXPECT_EQ(get(at("target")), renamed ? new_content : old_content)
          << static_cast<int>(p.op) << "/" << p.nth << "/" << static_cast<int>(timing);
      for (const std::string& name : names_in(dir_)) {
        // Cleared so that the next crash point starts with only the target.
        if (name != "target") fs::remove(at(name));  // a crash may leave the temporary file
      }
    }
  }
}

// A new file appears whole, with its mode, or not at all, and never takes the place of a file or
// a link; so too where unnamed files are refused and it goes through a named temporary file.
TEST_F(DurableTest, CreatedFileNeverReplacesAndLeavesNothingElse) {
  // Zero injects nothing. Each other code fails the first create as a refusal of unnamed files, so
  // the write falls back to a named temporary file and makes two creates.
  for (const int refusal : {0, EOPNOTSUPP, EISDIR, EINVAL}) {
    SCOPED_TRACE(refusal);
    for (const std::string& name : names_in(dir_)) fs::remove_all(at(name));
    put(at("taken"), "kept");
    fs::create_directory(at("elsewhere"));
    put(at("elsewhere") / "linked", "kept too");
    fs::create_symlink(at("elsewhere") / "linked", at("link"));
    fs::create_symlink(at("missing"), at("dangling"));

    ScopedFaultInjection injection;
    if (refusal != 0) injection.fail_nth(FaultOp::Create, 1, refusal);
    ASSERT_TRUE(create_file_durably(at("new"), bytes_of("contents"), NewFileMode::OwnerOnly, "new"));
    EXPECT_EQ(injection.count(FaultOp::Create), refusal == 0 ? 1u : 2u);
    EXPECT_EQ(get(at("new")), "contents");
    EXPECT_EQ(fs::status(at("new")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // Each kind of existing entry, a dangling link included, is refused with EEXIST, and nothing
    // is written through the links.
    for (const char* existing : {"taken", "link", "dangling", "new"}) {
      Result<void> refused =
          create_file_durably(at(existing), bytes_of("other"), NewFileMode::Shared, existing);
      ASSERT_FALSE(refused) << existing;
      EXPECT_EQ(refused.error().os_code(), EEXIST) << existing;
    }
    EXPECT_EQ(get(at("taken")), "kept");
    EXPECT_EQ(get(at("elsewhere") / "linked"), "kept too");
    EXPECT_FALSE(fs::exists(at("missing")));
    EXPECT_EQ(get(at("new")), "contents");
    EXPECT_EQ(names_in(dir_),
              (std::vector<std::string>{"dangling", "elsewhere", "link", "new", "taken"}));
  }
}

TEST_F(DurableTest, FixedTemporaryNameIsReusedAndNeverFollowed) {
  put(at("zq_manifest.json"), "old manifest");
  // The leftover is longer than the new bytes, so a result of exactly "{}" shows it was not
  // overwritten in place with its tail left behind.
  put(at("zq_manifest.json.tmp"), "stale leftover that is longer than the new bytes");
  ASSERT_TRUE(write_file_atomically_via(at("zq_manifest.json.tmp"), at("zq_manifest.json"),
                                        bytes_of("{}")));
  EXPECT_EQ(get(at("zq_manifest.json")), "{}");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"zq_manifest.json"});

  {  // a failed step removes the temporary file and keeps the target
    ScopedFaultInjection injection;
    injection.fail_nth(FaultOp::Fsync, 1, EIO);
    EXPECT_FALSE(write_file_atomically_via(at("zq_manifest.json.tmp"), at("zq_manifest.json"),
                                           bytes_of("{\"x\":1}")));
  }
  EXPECT_EQ(get(at("zq_manifest.json")), "{}");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"zq_manifest.json"});

  put(at("elsewhere"), "untouched");
  // A link at the temporary name is refused with ELOOP instead of being followed, so both the file
  // it points to and the target keep their bytes.
  fs::create_symlink(at("elsewhere"), at("zq_manifest.json.tmp"));
  Result<File> via_link =
      write_file_atomically_via(at("zq_manifest.json.tmp"), at("zq_manifest.json"), bytes_of("{}"));
  ASSERT_FALSE(via_link);
  EXPECT_EQ(via_link.error().os_code(), ELOOP);
  EXPECT_EQ(get(at("elsewhere")), "untouched");
  EXPECT_EQ(get(at("zq_manifest.json")), "{}");
}

TEST_F(DurableTest, RenameDurablyMovesBetweenDirectories) {
  fs::create_directory(at("preparing"));
  put(at("preparing/header"), "h");
  fs::create_directory(at("log"));
  // Moves a whole directory into another one; the second rename with Refuse fails because the
  // first made log/active exist.
  ASSERT_TRUE(rename_durably(at("preparing"), at("log/active"), Overwrite::Refuse));
  EXPECT_EQ(get(at("log/active/header")), "h");
  fs::create_directory(at("again"));
  Result<void> refused = rename_durably(at("again"), at("log/active"), Overwrite::Refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().os_code(), EEXIST);
}

}  // namespace
}  // namespace zq
