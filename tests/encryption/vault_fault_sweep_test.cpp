// What a vault call reports when one file operation fails, checked against what the files then
// hold. Every counted operation of a batch, a rotation and a backup is failed once in turn, with
// ENOSPC and with EIO. A plain error means nothing changed (the old rows, only the old secret,
// no backup file); "transaction outcome is unknown" is the answer once the new file is in place
// (the batch stored, the new secret in force, as the handle then has them too); and whatever
// the answer, the handle goes on writing in agreement with its file.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "encryption/vault_file.h"
#include "encryption/vault_handle.h"
#include "encryption/vault_image.h"
#include "encryption/vault_requests.h"
#include "platform/fault_injection.h"
#include "support/crash_points.h"
#include "support/error_text.h"
#include "vault_fixture.h"

namespace zq {
namespace {

using testing::error_text;
using namespace testing_vault;

constexpr auto& kOps = testing_platform::kEveryFaultOp;
constexpr int kErrors[] = {ENOSPC, EIO};
constexpr char kUnknown[] = "transaction outcome is unknown: ";
constexpr int kOldRows = 2;
constexpr char kBatch[] =
    R"j({"action":"batch","commands":[{"sql":"INSERT INTO t (id, name) VALUES (10, 'ten')"}]})j";
constexpr char kNextBatch[] =
    R"j({"action":"batch","commands":[{"sql":"INSERT INTO t (id, name) VALUES (11, 'eleven')"}]})j";

enum class Answer { Ok, Plain, Unknown };

// A request answers a JSON text, a rotation "<ok>"; anything else is an error.
Answer answer_of(const std::string& text) {
  if (text == "<ok>" || text.starts_with("{")) return Answer::Ok;
  return text.starts_with(kUnknown) ? Answer::Unknown : Answer::Plain;
}

class VaultFaultSweep : public testing_platform::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(create_vault_with_rows(vault(), 1, kOldRows));
    old_file_ = file_bytes(vault());
  }

  std::string vault() const { return at("v.zqvault").string(); }
  std::string backup() const { return at("b.zqvault").string(); }

  // The rows of the file at `path` opened with key `key`; empty when that key does not open it.
  std::optional<int64_t> rows_with(const std::string& path, uint8_t key) const {
    Result<std::vector<uint8_t>> bytes = read_vault_file(path);
    if (!bytes) return std::nullopt;
    Result<Database> db = open_vault_image(*bytes, key_secret(key));
    if (!db) return std::nullopt;
    return count_rows(*db);
  }

  static std::string request(VaultHandle& handle, const char* text) {
    Result<std::string> answer = handle_vault_request(&handle, text);
    return answer ? *answer : format_error(answer.error());
  }

  // The vault as SetUp left it, and nothing else beside it.
  void reset() {
    for (const std::string& name : names_in(dir_)) {
      if (name != "v.zqvault" && name != "v.zqvault.zqlock") fs::remove(at(name));
    }
    put_bytes(vault(), old_file_);
  }

  std::unique_ptr<VaultHandle> open_handle() {
    Result<std::unique_ptr<VaultHandle>> handle = open_vault(vault(), key_secret(1));
    EXPECT_TRUE(handle) << error_text(handle);
    return handle ? std::move(*handle) : nullptr;
  }

  // Fails each counted call of `act` in turn and hands every outcome to `check`; the handle
  // then writes one more batch, which must succeed and be what its key reads from the file.
  void sweep(const std::function<std::string(VaultHandle&)>& act,
             const std::function<void(VaultHandle&, Answer, const std::string&)>& check) {
    uint64_t counts[kFaultOpCount] = {};
    {
      reset();
      std::unique_ptr<VaultHandle> handle = open_handle();
      ASSERT_TRUE(handle);
      ScopedFaultInjection injection;
      const std::string text = act(*handle);
      ASSERT_EQ(answer_of(text), Answer::Ok) << text;
      for (FaultOp op : kOps) counts[static_cast<size_t>(op)] = injection.count(op);
    }
    ASSERT_GT(counts[static_cast<size_t>(FaultOp::Fsync)], 0u);
    int answers[3] = {0, 0, 0};
    for (FaultOp op : kOps) {
      for (uint64_t n = 1; n <= counts[static_cast<size_t>(op)]; ++n) {
        for (int error : kErrors) {
          reset();
          std::unique_ptr<VaultHandle> handle = open_handle();
          ASSERT_TRUE(handle);
          std::string text;
          {
            ScopedFaultInjection injection;
            injection.fail_nth(op, n, error);
            text = act(*handle);
          }
          const std::string where = "op " + std::to_string(static_cast<int>(op)) + " #" +
                                    std::to_string(n) + " errno " + std::to_string(error) +
                                    ": " + text;
          const Answer answer = answer_of(text);
          ++answers[static_cast<int>(answer)];
          check(*handle, answer, where);
          EXPECT_FALSE(handle->poisoned) << where;
          const std::optional<int64_t> before = rows_with(vault(), handle->secret.bytes()[0]);
          ASSERT_TRUE(before) << where << ": the handle's secret opens its file";
          EXPECT_EQ(request(*handle, kNextBatch), R"({"committed":true,"statements":1})")
              << where;
          EXPECT_EQ(rows_with(vault(), handle->secret.bytes()[0]), *before + 1) << where;
          if (HasFailure()) return;
        }
      }
    }
    EXPECT_GT(answers[static_cast<int>(Answer::Plain)], 0);
  }

  std::vector<uint8_t> old_file_;
};

TEST_F(VaultFaultSweep, EveryAnswerOfAFailedBatchAgreesWithTheFile) {
  int unknown = 0;
  sweep([](VaultHandle& handle) { return request(handle, kBatch); },
        [&](VaultHandle& handle, Answer answer, const std::string& where) {
          const int64_t in_handle = count_rows(handle.database.get());
          EXPECT_EQ(rows_with(vault(), 1), in_handle) << where;
          switch (answer) {
            case Answer::Ok:
              EXPECT_EQ(in_handle, kOldRows + 1) << where;
              break;
            case Answer::Plain:
              EXPECT_EQ(in_handle, kOldRows) << where;
              break;
            case Answer::Unknown:
              ++unknown;
              EXPECT_EQ(in_handle, kOldRows + 1) << where;
              break;
          }
        });
  EXPECT_EQ(unknown, 2);  // the directory flush after the rename, with each error
}

TEST_F(VaultFaultSweep, EveryAnswerOfAFailedRotationSaysWhichSecretOpensTheVault) {
  int unknown = 0;
  sweep([](VaultHandle& handle) { return error_text(rotate_vault_secret(handle, key_secret(2))); },
        [&](VaultHandle& handle, Answer answer, const std::string& where) {
          const bool old_opens = rows_with(vault(), 1).has_value();
          const bool new_opens = rows_with(vault(), 2).has_value();
          switch (answer) {
            case Answer::Ok:
              EXPECT_TRUE(new_opens && !old_opens) << where;
              EXPECT_EQ(handle.secret.bytes()[0], 2) << where;
              break;
            case Answer::Plain:
              EXPECT_TRUE(old_opens && !new_opens) << where;
              EXPECT_EQ(handle.secret.bytes()[0], 1) << where;
              break;
            case Answer::Unknown:
              ++unknown;
              EXPECT_TRUE(where.ends_with("; either secret may open the vault")) << where;
              EXPECT_TRUE(new_opens && !old_opens) << where;
              EXPECT_EQ(handle.secret.bytes()[0], 2) << where;
              break;
          }
        });
  EXPECT_EQ(unknown, 2);
}

TEST_F(VaultFaultSweep, EveryFailedBackupLeavesNoFile) {
  const std::string request_text = R"({"action":"backup","path":")" + backup() + "\"}";
  sweep([&](VaultHandle& handle) { return request(handle, request_text.c_str()); },
        [&](VaultHandle&, Answer answer, const std::string& where) {
          ASSERT_NE(answer, Answer::Unknown) << where;
          const std::vector<std::string> expected =
              answer == Answer::Ok
                  ? std::vector<std::string>{"b.zqvault", "v.zqvault", "v.zqvault.zqlock"}
                  : std::vector<std::string>{"v.zqvault", "v.zqvault.zqlock"};
          EXPECT_EQ(names_in(dir_), expected) << where;
          if (answer == Answer::Ok) {
            EXPECT_EQ(rows_with(backup(), 1), kOldRows) << where;
          }
        });
}

// The directory flush after a new file got its name fails: the name is taken away again, so the
// failure leaves nothing, through an unnamed file or a named temporary one, for a backup and for
// a new vault. Only when that removal fails too does the file stay, and the answer says so.
TEST_F(VaultFaultSweep, NewFileWhoseDirectoryFlushFailedIsRemovedOrReported) {
  struct Case {
    const char* name;
    bool backup;
    bool unnamed_refused;
    bool removal_fails;
  };
  const Case cases[] = {
      {"backup", true, false, false},          {"backup, named copy", true, true, false},
      {"backup, kept", true, false, true},     {"new vault", false, false, false},
      {"new vault, kept", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    const std::string target = c.backup ? backup() : at("n.zqvault").string();
    std::unique_ptr<VaultHandle> handle = open_handle();
    ASSERT_TRUE(handle);
    auto act = [&]() -> std::string {
      if (c.backup) return error_text(backup_vault(*handle, target));
      Result<std::unique_ptr<VaultHandle>> created = create_vault(target, key_secret(1));
      return error_text(created);
    };
    uint64_t flushes = 0;
    {
      ScopedFaultInjection counting;
      if (c.unnamed_refused) counting.fail_nth(FaultOp::Create, 1, EOPNOTSUPP);
      ASSERT_EQ(act(), "<ok>");
      flushes = counting.count(FaultOp::Fsync);
    }
    fs::remove(target);
    std::string text;
    {
      ScopedFaultInjection injection;
      if (c.unnamed_refused) injection.fail_nth(FaultOp::Create, 1, EOPNOTSUPP);
      injection.fail_nth(FaultOp::Fsync, flushes, EIO);  // the last: the directory's
      if (c.removal_fails) injection.fail_nth(FaultOp::Remove, 1, EIO);
      text = act();
    }
    if (c.removal_fails) {
      EXPECT_TRUE(text.starts_with(kUnknown)) << text;
      EXPECT_TRUE(text.find("Input/output error") != std::string::npos) << text;
      Result<std::vector<uint8_t>> kept = read_vault_file(target);
      ASSERT_TRUE(kept) << error_text(kept);
      EXPECT_TRUE(open_vault_image(*kept, key_secret(1))) << "the whole file stays";
    } else {
      EXPECT_EQ(text, "i/o error: Input/output error (os error 5)");
      EXPECT_FALSE(fs::exists(target));
    }
    std::vector<std::string> left = names_in(dir_);
    std::erase(left, "v.zqvault");
    std::erase(left, "v.zqvault.zqlock");
    std::erase(left, "n.zqvault.zqlock");
    if (fs::exists(target)) std::erase(left, fs::path(target).filename().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << "no temporary copy stays";
  }
}

}  // namespace
}  // namespace zq
