// Crash safety of the write-back and the backup by real interruption: a child process is ended
// at each file operation (before and after the operation ran). A write-back leaves a vault that
// opens with either the old or the new content, with no temporary copy left once it is open; a
// backup leaves nothing or a complete backup. Also the sweep of leftover copies at open: long
// vault names, and copies it cannot read or remove.
#include <sys/stat.h>

#include <set>

#include "encryption/vault_handle.h"
#include "encryption/vault_file.h"
#include "encryption/vault_image.h"
#include "encryption/vault_requests.h"
#include "platform/fault_injection.h"
#include "platform/temp.h"
#include "support/child_process.h"
#include "support/crash_points.h"
#include "support/error_text.h"
#include "vault_fixture.h"

namespace zq {
namespace {

using testing::error_text;
using testing_platform::crash_points;
using testing_platform::CrashPoint;
using testing_platform::run_in_child;
using namespace testing_vault;

constexpr int kOldRows = 2;
constexpr int kNewRows = 5;

class VaultCrashTest : public testing_platform::ScratchDirTest {
 protected:
  std::string vault() const { return at("v.zqvault").string(); }

  // Creates the vault, under key 1, holding kOldRows rows.
  void create_old_vault() { create_vault_with_rows(vault(), 1, kOldRows); }

  const std::vector<std::string> vault_and_lock_ = {"v.zqvault", "v.zqvault.zqlock"};
};

TEST_F(VaultCrashTest, ChildKilledAtEachFileOperationLeavesOldOrNewVault) {
  ASSERT_NO_FATAL_FAILURE(create_old_vault());
  const std::vector<uint8_t> old_file = file_bytes(vault());

  // The operations one write-back performs, counted on a real run.
  const FaultOp ops[] = {FaultOp::Read, FaultOp::Create, FaultOp::Write, FaultOp::Fsync,
                         FaultOp::Rename};
  std::vector<CrashPoint> points;
  {
    Result<std::unique_ptr<VaultHandle>> handle = open_vault(vault(), key_secret(1));
    ASSERT_TRUE(handle);
    Database db = database_with_rows(kNewRows);
    Result<std::vector<uint8_t>> sealed = seal_vault_image(db, key_secret(1));
    ASSERT_TRUE(sealed);
    ScopedFaultInjection injection;
    ASSERT_TRUE(write_back_vault(**handle, *sealed));
    points = crash_points(ops, injection);
  }
  // read, create, write, flush, rename (and the directory flush), each before and after
  ASSERT_GE(points.size(), 10u);

  std::set<int> outcomes;
  for (const CrashPoint& point : points) {
    SCOPED_TRACE(point.text());
    put_bytes(vault(), old_file);
    const std::string path = vault();
    const int status = run_in_child([&] {
      ScopedFaultInjection injection;
      // Open and seal run unarmed; only the write-back's own operations are counted.
      Result<std::unique_ptr<VaultHandle>> handle = open_vault(path, key_secret(1));
      if (!handle) return 1;
      Database db = database_with_rows(kNewRows);
      Result<std::vector<uint8_t>> sealed = seal_vault_image(db, (*handle)->secret);
      if (!sealed) return 2;
      injection.reset_counts();
      point.arm(injection);
      (void)write_back_vault(**handle, *sealed);
      return 3;
    });
    EXPECT_EQ(status, kCrashExitCode);

    Result<std::unique_ptr<VaultHandle>> reopened = open_vault(vault(), key_secret(1));
    ASSERT_TRUE(reopened) << error_text(reopened);
    const int64_t rows = count_rows((*reopened)->database.get());
    EXPECT_TRUE(rows == kOldRows || rows == kNewRows) << rows;
    outcomes.insert(static_cast<int>(rows));
    // Whatever temporary copy the killed process left is gone once the vault is open again.
    EXPECT_EQ(names_in(dir_), vault_and_lock_);
  }
  EXPECT_EQ(outcomes, (std::set<int>{kOldRows, kNewRows}));
}

// A rotation killed before its rename leaves a whole copy sealed with the new key beside the
// vault. Opening the vault again removes it, and of the files around it exactly those that are
// provably its own leftovers: everything that only looks like one stays as it was.
TEST_F(VaultCrashTest, ReopeningRemovesAKilledRotationsCopyAndNothingElse) {
  ASSERT_NO_FATAL_FAILURE(create_old_vault());
  const std::string path = vault();
  const int status = run_in_child([&] {
    ScopedFaultInjection injection;
    Result<std::unique_ptr<VaultHandle>> handle = open_vault(path, key_secret(1));
    if (!handle) return 1;
    injection.crash_nth(FaultOp::Rename, 1, CrashTiming::Before);
    (void)rotate_vault_secret(**handle, key_secret(2));
    return 3;
  });
  ASSERT_EQ(status, kCrashExitCode);
  std::vector<std::string> left = names_in(dir_);
  ASSERT_EQ(left.size(), 3u);
  const std::string copy = left[1];  // between "v.zqvault" and "v.zqvault.zqlock"
  ASSERT_TRUE(is_temp_name_after(copy, "v.zqvault")) << copy;
  const std::vector<uint8_t> sealed = file_bytes(at(copy));
  EXPECT_TRUE(open_vault_image(sealed, key_secret(2)));  // readable with the new key

  // Lookalikes, each holding a sealed vault unless said otherwise.
  const std::vector<std::string> sealed_lookalikes = {
      "v.zqvault.tmpAB12c",             // five random characters
      "v.zqvault.tmpAB12cde",           // seven
      "v.zqvault.tmpAB-2cd",            // a character no temporary name has
      ".tmpAB12cd",                     // a temporary file named after no target
      "w.zqvault.tmpAB12cd",            // another vault's (or a backup's) leftover
      "v.zqvault.tmpOWNVLT.tmpXY34ef",  // the leftover of the vault below
      "v.zqvault.tmpBAKUP1.bak",        // a backup named after the vault
      "saved.copy",
  };
  {  // A vault of its own whose name has the form of a leftover: it has its own lock file.
    Result<std::unique_ptr<VaultHandle>> other = create_vault(at("v.zqvault.tmpOWNVLT").string(),
                                                              key_secret(3));
    ASSERT_TRUE(other) << error_text(other);
  }
  for (const std::string& name : sealed_lookalikes) put_bytes(at(name), sealed);
  const std::vector<uint8_t> other_vault = file_bytes(at("v.zqvault.tmpOWNVLT"));
  put(at("v.zqvault.tmpNOTENV"), "plain notes, not a vault");
  fs::create_hard_link(at("saved.copy"), at("v.zqvault.tmpLINKED"));  // a second name
  fs::create_directory(at("elsewhere"));
  put_bytes(at("elsewhere") / "target", sealed);
  fs::create_symlink(at("elsewhere") / "target", at("v.zqvault.tmpSYMLNK"));
  fs::create_directory(at("v.zqvault.tmpDIRECT"));
  put_bytes(at("v.zqvault.tmpDIRECT") / "inner", sealed);
  ASSERT_EQ(::mkfifo(at("v.zqvault.tmpFIFO00").c_str(), 0600), 0);
  // Leftovers of write-backs killed before they wrote anything, and part-way through the header.
  put(at("v.zqvault.tmpEMPTY0"), "");
  put_bytes(at("v.zqvault.tmpSHORT0"), std::vector<uint8_t>(sealed.begin(), sealed.begin() + 5));
  std::vector<std::string> expected = names_in(dir_);
  std::erase_if(expected, [&](const std::string& name) {
    return name == copy || name == "v.zqvault.tmpEMPTY0" || name == "v.zqvault.tmpSHORT0";
  });

  {
    Result<std::unique_ptr<VaultHandle>> reopened = open_vault(vault(), key_secret(1));
    ASSERT_TRUE(reopened) << error_text(reopened);
    EXPECT_EQ(count_rows((*reopened)->database.get()), kOldRows);
  }
  EXPECT_EQ(names_in(dir_), expected);
  for (const std::string& name : sealed_lookalikes) {
    EXPECT_EQ(file_bytes(at(name)), sealed) << name;
  }
  EXPECT_EQ(file_bytes(at("v.zqvault.tmpOWNVLT")), other_vault);
  EXPECT_EQ(get(at("v.zqvault.tmpNOTENV")), "plain notes, not a vault");
  EXPECT_EQ(fs::hard_link_count(at("v.zqvault.tmpLINKED")), 2u);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(at("v.zqvault.tmpSYMLNK"))));
  EXPECT_EQ(file_bytes(at("elsewhere") / "target"), sealed);
  EXPECT_EQ(names_in(at("v.zqvault.tmpDIRECT")), std::vector<std::string>{"inner"});
  EXPECT_TRUE(fs::is_fifo(fs::symlink_status(at("v.zqvault.tmpFIFO00"))));

  // The other vault's own leftover goes when that vault opens, and nothing of this one.
  {
    Result<std::unique_ptr<VaultHandle>> other =
        open_vault(at("v.zqvault.tmpOWNVLT").string(), key_secret(3));
    ASSERT_TRUE(other) << error_text(other);
  }
  std::erase(expected, "v.zqvault.tmpOWNVLT.tmpXY34ef");
  EXPECT_EQ(names_in(dir_), expected);
}

// A backup killed at any point before its copy gets its name leaves nothing at all (the copy has
// no name until then); killed after, it leaves the complete backup, which opens with the key.
// Where the file system refuses unnamed files, the backup goes through a named temporary copy:
// killed before the rename, that copy stays, named after the backup.
TEST_F(VaultCrashTest, BackupKilledBeforeItsNameLeavesNothingAndAfterItACompleteBackup) {
  ASSERT_NO_FATAL_FAILURE(create_old_vault());
  const std::string path = vault();
  const std::string backup = at("b.zqvault").string();
  const FaultOp ops[] = {FaultOp::Create, FaultOp::Write, FaultOp::Fsync, FaultOp::Rename};
  std::vector<CrashPoint> points;
  {
    Result<std::unique_ptr<VaultHandle>> handle = open_vault(path, key_secret(1));
    ASSERT_TRUE(handle);
    ScopedFaultInjection injection;
    ASSERT_TRUE(backup_vault(**handle, backup));
    points = crash_points(ops, injection);
    fs::remove(backup);
  }
  // create, write, flush, link, directory flush: each before and after
  ASSERT_EQ(points.size(), 10u);

  struct Case {
    CrashPoint point;
    bool unnamed_refused;
  };
  std::vector<Case> cases;
  for (const CrashPoint& point : points) cases.push_back({point, false});
  cases.push_back({{FaultOp::Rename, 1, CrashTiming::Before}, true});
  cases.push_back({{FaultOp::Rename, 1, CrashTiming::After}, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.point.text() + (c.unnamed_refused ? ", unnamed files refused" : ""));
    const int status = run_in_child([&] {
      Result<std::unique_ptr<VaultHandle>> handle = open_vault(path, key_secret(1));
      if (!handle) return 1;
      ScopedFaultInjection injection;
      if (c.unnamed_refused) injection.fail_nth(FaultOp::Create, 1, EOPNOTSUPP);
      c.point.arm(injection);
      (void)backup_vault(**handle, backup);
      return 3;
    });
    EXPECT_EQ(status, kCrashExitCode);
    const bool named = (c.point.op == FaultOp::Rename && c.point.timing == CrashTiming::After) ||
                       (c.point.op == FaultOp::Fsync && c.point.n == 2);
    std::vector<std::string> left = names_in(dir_);
    std::erase(left, "v.zqvault");
    std::erase(left, "v.zqvault.zqlock");
    if (named) {
      EXPECT_EQ(left, std::vector<std::string>{"b.zqvault"});
      Result<Database> opened = open_vault_image(file_bytes(backup), key_secret(1));
      ASSERT_TRUE(opened) << error_text(opened);
      EXPECT_EQ(count_rows(*opened), kOldRows);
      EXPECT_EQ(permission_bits(backup), 0600u);
    } else if (c.unnamed_refused) {
      ASSERT_EQ(left.size(), 1u);
      EXPECT_TRUE(is_temp_name_after(left[0], "b.zqvault")) << left[0];
    } else {
      EXPECT_EQ(left, std::vector<std::string>{});
    }
    for (const std::string& name : left) fs::remove(at(name));
  }
}

// Names too long for "<name>.tmp" and six characters (246 to 248 bytes; the lock file's name caps
// a vault's at 248) write their copies under a shorter stem. A write-back killed before its
// rename leaves such a copy, and the next open removes it, but not the copy of another long name
// that begins the same way.
TEST_F(VaultCrashTest, LongVaultNamesWriteAndSweepTheirOwnCopies) {
  struct Case {
    std::string name;
  };
  const std::string e_acute = "\xc3\xa9";
  std::string accented = "x";
  while (accented.size() + 2 <= 247) accented += e_acute;  // 'x' and 123 two-byte characters
  const Case cases[] = {{std::string(245, 'a')}, {std::string(246, 'b')},
                        {std::string(248, 'c')}, {accented}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.size());
    const std::string path = at(c.name).string();
    {
      Result<std::unique_ptr<VaultHandle>> created = create_vault(path, key_secret(1));
      ASSERT_TRUE(created) << error_text(created);
      Database db = database_with_rows(kOldRows);
      Result<std::vector<uint8_t>> sealed = seal_vault_image(db, key_secret(1));
      ASSERT_TRUE(sealed);
      ASSERT_TRUE(write_back_vault(**created, *sealed));
    }
    const int status = run_in_child([&] {
      Result<std::unique_ptr<VaultHandle>> handle = open_vault(path, key_secret(1));
      if (!handle) return 1;
      Database db = database_with_rows(kNewRows);
      Result<std::vector<uint8_t>> sealed = seal_vault_image(db, (*handle)->secret);
      if (!sealed) return 2;
      ScopedFaultInjection injection;
      injection.crash_nth(FaultOp::Rename, 1, CrashTiming::Before);
      (void)write_back_vault(**handle, *sealed);
      return 3;
    });
    ASSERT_EQ(status, kCrashExitCode);
    const std::string stem = vault_temp_stem(c.name);
    EXPECT_EQ(stem == c.name, c.name.size() <= 245);
    std::vector<std::string> copies;
    for (const std::string& name : names_in(dir_)) {
      if (is_temp_name_after(name, stem)) copies.push_back(name);
    }
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_LE(copies[0].size(), 255u);

    // The copy of another long name, the same but for its last byte, has a stem of its own.
    std::string sibling = c.name;
    sibling.back() = sibling.back() == 'z' ? 'y' : 'z';
    const std::string sibling_copy = vault_temp_stem(sibling) + ".tmpAB12cd";
    put_bytes(at(sibling_copy), file_bytes(at(copies[0])));
    {
      Result<std::unique_ptr<VaultHandle>> reopened = open_vault(path, key_secret(1));
      ASSERT_TRUE(reopened) << error_text(reopened);
      EXPECT_EQ(count_rows((*reopened)->database.get()), kOldRows);
    }
    EXPECT_FALSE(fs::exists(at(copies[0])));
    EXPECT_TRUE(fs::exists(at(sibling_copy)));
    for (const std::string& name : names_in(dir_)) fs::remove(at(name));
  }
}

// The sweep at open is housekeeping: a copy it cannot read or remove stays where it is, and the
// vault opens all the same; the next open that can removes it.
TEST_F(VaultCrashTest, LeftoverThatCannotBeReadOrRemovedStaysAndTheVaultOpens) {
  ASSERT_NO_FATAL_FAILURE(create_old_vault());
  const std::string leftover = "v.zqvault.tmpAB12cd";
  put_bytes(at(leftover), file_bytes(vault()));
  for (const FaultOp op : {FaultOp::Read, FaultOp::Remove}) {
    SCOPED_TRACE(static_cast<int>(op));
    ScopedFaultInjection injection;
    injection.fail_nth(op, 1, op == FaultOp::Read ? EIO : EACCES);
    Result<std::unique_ptr<VaultHandle>> opened = open_vault(vault(), key_secret(1));
    ASSERT_TRUE(opened) << error_text(opened);
    EXPECT_EQ(count_rows((*opened)->database.get()), kOldRows);
    EXPECT_TRUE(fs::exists(at(leftover)));
    EXPECT_EQ(injection.count(op), op == FaultOp::Read ? 2u : 1u);  // the copy, then the vault
  }
  {
    Result<std::unique_ptr<VaultHandle>> opened = open_vault(vault(), key_secret(1));
    ASSERT_TRUE(opened) << error_text(opened);
  }
  EXPECT_EQ(names_in(dir_), vault_and_lock_);
}

}  // namespace
}  // namespace zq
