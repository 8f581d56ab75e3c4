// Crash safety of the write-back by real interruption: a child process is ended at each file
// operation of a write-back (before and after the operation ran), and the vault it leaves must
// open with either the old or the new content.
#include <set>

#include "encryption/vault_handle.h"
#include "encryption/vault_image.h"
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
};

TEST_F(VaultCrashTest, ChildKilledAtEachFileOperationLeavesOldOrNewVault) {
  {
    Result<std::unique_ptr<VaultHandle>> created = create_vault(vault(), key_secret(1));
    ASSERT_TRUE(created);
    Database db = database_with_rows(kOldRows);
    Result<std::vector<uint8_t>> sealed = seal_vault_image(db, key_secret(1));
    ASSERT_TRUE(sealed);
    ASSERT_TRUE(write_back_vault(**created, *sealed));
  }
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
    // A killed process leaves its temporary file behind; it never disturbs the vault.
    for (const std::string& name : names_in(dir_)) {
      if (name.rfind(kTempNamePrefix, 0) == 0) fs::remove(at(name));
    }
  }
  EXPECT_EQ(outcomes, (std::set<int>{kOldRows, kNewRows}));
}

}  // namespace
}  // namespace zq
