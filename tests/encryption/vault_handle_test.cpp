// Vault files, their lock and the handle's lifecycle: open and create, the lock within one
// process and across processes, the verified write-back and its poisoning, rotation, and the
// files left on disk. Raw keys throughout.
#include "encryption/vault_handle.h"

#include <unistd.h>

#include <cerrno>

#include "encryption/vault_file.h"
#include "encryption/vault_image.h"
#include "encryption/vault_lock.h"
#include "support/child_process.h"
#include "platform/fault_injection.h"
#include "support/error_text.h"
#include "vault_fixture.h"

namespace zq {
namespace {

using testing::error_text;
using testing_platform::run_in_child;
using namespace testing_vault;

// What error_text gives when open or create finds the lock already held, whether by this process
// or by another one.
const char kLocked[] = "transaction error: vault is already open or cannot be locked";
// The write-back returns this when the file on disk no longer matches the handle's digest; from
// then on the handle is poisoned.
const char kChanged[] = "transaction error: vault changed outside this handle; reopen it";
// Once the handle is poisoned, every further write-back or rotation returns this and leaves the
// file alone.
const char kPoisoned[] =
    "transaction outcome is unknown: reopen the vault before further operations";

class VaultHandleTest : public testing_platform::ScratchDirTest {
 protected:
  std::string vault() const { return at("v.zqvault").string(); }

  // On failure the EXPECT records it and nullptr comes back, so callers must ASSERT_TRUE before
  // dereferencing.
  std::unique_ptr<VaultHandle> create(uint8_t key = 1) {
    Result<std::unique_ptr<VaultHandle>> handle = create_vault(vault(), key_secret(key));
    EXPECT_TRUE(handle) << error_text(handle);
    return handle ? std::move(*handle) : nullptr;
  }
  // Opens with key_secret(key), key 1 unless stated otherwise, and returns nullptr on failure as
  // create does.
  std::unique_ptr<VaultHandle> open(uint8_t key = 1) {
    Result<std::unique_ptr<VaultHandle>> handle = open_vault(vault(), key_secret(key));
    EXPECT_TRUE(handle) << error_text(handle);
    return handle ? std::move(*handle) : nullptr;
  }
  // Seals the handle's database with `rows` rows of table t added (a new database when empty).
  static std::vector<uint8_t> sealed_with_rows(VaultHandle& handle, int rows) {
    // The image holds exactly `rows` rows from a fresh database, whatever the handle's database
    // contains; only the handle's secret is taken from it.
    Database db = database_with_rows(rows);
    Result<std::vector<uint8_t>> sealed = seal_vault_image(db, handle.secret);
    EXPECT_TRUE(sealed);
    // A failed seal yields an empty vector after the failure has been recorded.
    return sealed ? *sealed : std::vector<uint8_t>{};
  }
  // A batch-like change: the handle's file and database both get `rows` rows.
  static Status change_to_rows(VaultHandle& handle, int rows) {
    std::vector<uint8_t> sealed = sealed_with_rows(handle, rows);
    // The write-back comes first, so on failure ZQ_TRY returns before the handle's database is
    // touched and the handle keeps its old content.
    ZQ_TRY(write_back_vault(handle, sealed));
    // Decoding the same sealed bytes with the same secret makes the handle's database equal what
    // the file now holds.
    Result<Database> db = open_vault_image(sealed, handle.secret);
    if (!db) return fail(db.error());
    handle.database = DecryptedDatabase(std::move(*db));
    return ok();
  }
  // Names in the scratch directory other than the vault and its lock file.
  std::vector<std::string> stray_files() const {
    std::vector<std::string> names;
    for (const std::string& name : names_in(dir_)) {
      if (name != "v.zqvault" && name != "v.zqvault.zqlock") names.push_back(name);
    }
    return names;
  }
};

TEST_F(VaultHandleTest, CreatedVaultReopensWithItsContentAndFilesAreOwnerOnly) {
  std::unique_ptr<VaultHandle> handle = create();
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->path, fs::canonical(dir_) / "v.zqvault");
  // The handle's digest is the blake3 of the file's bytes, and later write-backs compare the file
  // against it.
  EXPECT_EQ(handle->digest, blake3(file_bytes(vault())));
  ASSERT_TRUE(change_to_rows(*handle, 4));
  // Dropping releases the lock. Without it, the open below would fail with kLocked.
  drop_vault_handle(std::move(handle));

  EXPECT_EQ(permission_bits(vault()), 0600u);
  EXPECT_EQ(permission_bits(vault() + ".zqlock"), 0600u);
  EXPECT_EQ(fs::file_size(vault() + ".zqlock"), 0u);
  EXPECT_TRUE(stray_files().empty());
  std::unique_ptr<VaultHandle> reopened = open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(count_rows(reopened->database.get()), 4);
  EXPECT_FALSE(reopened->poisoned);
}

TEST_F(VaultHandleTest, SecondOpenFailsInThisProcessAndInAChildUntilClosed) {
  std::unique_ptr<VaultHandle> handle = create();
  ASSERT_TRUE(handle);
  EXPECT_EQ(error_text(open_vault(vault(), key_secret(1))), kLocked);
  EXPECT_EQ(error_text(create_vault(vault(), key_secret(1))), kLocked);
  const std::string path = vault();
  // The child sees the lock as well, so it holds across processes and not just within one.
  EXPECT_EQ(
      run_in_child([&] { return error_text(open_vault(path, key_secret(1))) == kLocked ? 0 : 1; }),
      0);
  drop_vault_handle(std::move(handle));
  // The child's handle ends with the child, so the parent's open() afterwards finds the lock free.
  EXPECT_EQ(run_in_child([&] { return open_vault(path, key_secret(1)) ? 0 : 1; }), 0);
  EXPECT_TRUE(open());
}

TEST_F(VaultHandleTest, FailedOpenReleasesTheLock) {
  ASSERT_TRUE(create(1));  // closed again at once
  // A wrong key and a missing file both fail after the lock was taken.
  EXPECT_EQ(error_text(open_vault(vault(), key_secret(2))),
            "data corruption: encrypted snapshot: authentication failed");
  // The lock is taken before the file is read, so a missing vault still leaves none.zqlock behind.
  // The second attempt below reports ENOENT again, not kLocked, which shows the lock itself was
  // released.
  Result<std::unique_ptr<VaultHandle>> missing = open_vault(at("none").string(), key_secret(1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code(), ENOENT);
  EXPECT_TRUE(fs::exists(at("none.zqlock")));  // the lock file stays
  // This open succeeds only because the failed wrong-key open gave its lock back.
  EXPECT_TRUE(open(1));
  EXPECT_TRUE(open_vault(at("none").string(), key_secret(1)).error().os_code() == ENOENT);
}

TEST_F(VaultHandleTest, CreateNeverOverwritesAnExistingFile) {
  put(at("v.zqvault"), "someone else's file");
  Result<std::unique_ptr<VaultHandle>> handle = create_vault(vault(), key_secret(1));
  ASSERT_FALSE(handle);
  // create refuses an existing file with EEXIST, leaving its bytes unchanged and no temporary copy
  // beside it.
  EXPECT_EQ(handle.error().os_code(), EEXIST);
  EXPECT_EQ(get(at("v.zqvault")), "someone else's file");
  EXPECT_TRUE(stray_files().empty());
}

TEST_F(VaultHandleTest, PathsThatNameNoRegularFileAreRefused) {
  fs::create_directory(at("dir"));
  fs::create_symlink(at("elsewhere"), at("link"));
  // A directory or a symlink where the lock file goes makes both create and open report an invalid
  // lock file.
  fs::create_directory(at("locked.zqlock"));
  fs::create_symlink(at("elsewhere"), at("linked.zqlock"));
  const std::string no_name = "data corruption: encrypted snapshot: vault requires a file name";
  const std::string not_regular =
      "data corruption: encrypted snapshot: vault must be a regular file";
  const std::string bad_lock = "data corruption: encrypted snapshot: invalid lock file";
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {"", no_name},
      {"/", no_name},
      {dir_.string() + "/", no_name},
      {dir_.string() + "/dir/..", no_name},
      {at("dir").string(), not_regular},
      {at("link").string(), not_regular},
      {at("locked").string(), bad_lock},
      {at("linked").string(), bad_lock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(error_text(create_vault(c.path, key_secret(1))), c.message);
    EXPECT_EQ(error_text(open_vault(c.path, key_secret(1))), c.message);
  }
  // Neither symlink was followed, since nothing was ever created at their target.
  EXPECT_FALSE(fs::exists(at("elsewhere")));
  Result<std::unique_ptr<VaultHandle>> no_dir =
      create_vault(at("missing/v").string(), key_secret(1));
  ASSERT_FALSE(no_dir);
  // A missing parent directory is reported as an Io error rather than as one of the messages
  // above.
  EXPECT_TRUE(no_dir.error().is(ErrorKind::Io));
}

TEST_F(VaultHandleTest, OpenArgumentsAreCheckedInOrder) {
  const auto key = raw_key(1);
  const char bad_utf8[] = {'v', static_cast<char>(0xff), 0};
  // The checks run in this order: path (null, or not UTF-8 even with a null secret), then secret
  // kind and length, then the create flag. The 31-byte raw key is reported before the bad create
  // value 2.
  EXPECT_EQ(error_text(handle_vault_open(nullptr, key.data(), 32, 0, 1)),
            "query parse error: invalid vault path");
  EXPECT_EQ(error_text(handle_vault_open(bad_utf8, nullptr, 32, 0, 1)),
            "query parse error: invalid vault path");
  EXPECT_EQ(error_text(handle_vault_open(vault().c_str(), key.data(), 31, 0, 2)),
            "query parse error: invalid secret kind or length");
  EXPECT_EQ(error_text(handle_vault_open(vault().c_str(), key.data(), 32, 0, 2)),
            "query parse error: create must be 0 or 1");
  // Rejected arguments are turned away before any lock file is created.
  EXPECT_FALSE(fs::exists(vault() + ".zqlock"));
  // The handle from this create is discarded straight away, so the lock is free again for the
  // plain open (create 0) that follows.
  ASSERT_TRUE(handle_vault_open(vault().c_str(), key.data(), 32, 0, 1));
  EXPECT_TRUE(handle_vault_open(vault().c_str(), key.data(), 32, 0, 0));
}

TEST_F(VaultHandleTest, BareFileNameResolvesInTheCurrentDirectoryOnce) {
  const fs::path dir = dir_;
  // This runs in a child so that chdir does not move the test process. The handle has to keep
  // writing to the path resolved at create after the working directory becomes "/".
  const int status = run_in_child([&] {
    if (::chdir(dir.c_str()) != 0) return 1;
    Result<std::unique_ptr<VaultHandle>> handle = create_vault("bare.zqvault", key_secret(1));
    if (!handle) return 2;
    if (::chdir("/") != 0) return 3;
    if (!change_to_rows(**handle, 2)) return 4;
    return (*handle)->path == fs::canonical(dir) / "bare.zqvault" ? 0 : 5;
  });
  ASSERT_EQ(status, 0);
  Result<std::unique_ptr<VaultHandle>> reopened =
      open_vault(at("bare.zqvault").string(), key_secret(1));
  ASSERT_TRUE(reopened);
  EXPECT_EQ(count_rows((*reopened)->database.get()), 2);
}

TEST_F(VaultHandleTest, VaultReplacedFromOutsidePoisonsTheHandleUntilReopened) {
  std::unique_ptr<VaultHandle> handle = create();
  ASSERT_TRUE(handle);
  // Another program ignores the lock and puts a different (valid) vault in place.
  std::vector<uint8_t> foreign = sealed_with_rows(*handle, 7);
  // Written directly through put_bytes, bypassing the lock the way an outside program would.
  put_bytes(vault(), foreign);

  // The digest no longer matches, so the write-back refuses and the foreign file stays as it is.
  EXPECT_EQ(error_text(change_to_rows(*handle, 1)), kChanged);
  EXPECT_TRUE(handle->poisoned);
  EXPECT_EQ(file_bytes(vault()), foreign);
  // The second call answers kPoisoned rather than kChanged: the poisoned flag is checked before
  // the file is.
  EXPECT_EQ(error_text(change_to_rows(*handle, 1)), kPoisoned);
  EXPECT_EQ(error_text(rotate_vault_secret(*handle, key_secret(2))), kPoisoned);
  EXPECT_EQ(file_bytes(vault()), foreign);
  EXPECT_TRUE(stray_files().empty());

  // Only dropping the handle and opening again clears the poisoning. The reopened handle sees the
  // foreign 7 rows and can write again.
  drop_vault_handle(std::move(handle));
  std::unique_ptr<VaultHandle> reopened = open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(count_rows(reopened->database.get()), 7);
  EXPECT_TRUE(change_to_rows(*reopened, 8));
}

TEST_F(VaultHandleTest, VaultDeletedFromOutsideFailsTheWriteBackWithoutPoisoning) {
  std::unique_ptr<VaultHandle> handle = create();
  ASSERT_TRUE(handle);
  fs::remove(vault());
  // A vanished file gives ENOENT and no poisoning, and the write-back does not create the file
  // again.
  Result<void> result = change_to_rows(*handle, 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().os_code(), ENOENT);
  EXPECT_FALSE(handle->poisoned);
  EXPECT_FALSE(fs::exists(vault()));
}

TEST_F(VaultHandleTest, FailedWriteBackLeavesFileDigestAndNoTempFile) {
  std::unique_ptr<VaultHandle> handle = create();
  ASSERT_TRUE(handle);
  ASSERT_TRUE(change_to_rows(*handle, 2));
  const std::vector<uint8_t> before = file_bytes(vault());
  const Digest digest = handle->digest;
  // Each of the four operations fails once with EIO on its first use. The file, the digest and the
  // flag all stay as they were, and no temporary copy remains.
  for (FaultOp op : {FaultOp::Create, FaultOp::Write, FaultOp::Fsync, FaultOp::Rename}) {
    // Sealing happens before the injection scope opens, so the first counted operation of each
    // kind belongs to the write-back.
    std::vector<uint8_t> sealed = sealed_with_rows(*handle, 5);
    ScopedFaultInjection injection;
    injection.fail_nth(op, 1, EIO);
    Result<void> result = write_back_vault(*handle, sealed);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().os_code(), EIO);
    EXPECT_EQ(file_bytes(vault()), before);
    EXPECT_EQ(handle->digest, digest);
    EXPECT_FALSE(handle->poisoned);
    EXPECT_TRUE(stray_files().empty());
  }
  // After all those failures the same handle still writes and cleans up after itself.
  ASSERT_TRUE(change_to_rows(*handle, 3));
  EXPECT_TRUE(stray_files().empty());
}

TEST_F(VaultHandleTest, RotationSwitchesTheSecretOnlyWhenItSucceeds) {
  std::unique_ptr<VaultHandle> handle = create(1);
  ASSERT_TRUE(change_to_rows(*handle, 3));

  {
    ScopedFaultInjection injection;
    // The rename fails, so the rotated copy never replaces the vault. The handle keeps secret 1
    // and the copy is removed.
    injection.fail_nth(FaultOp::Rename, 1, EIO);
    EXPECT_EQ(error_text(rotate_vault_secret(*handle, key_secret(2))),
              "i/o error: Input/output error (os error 5)");
  }
  EXPECT_EQ(handle->secret.bytes()[0], 1);
  EXPECT_TRUE(stray_files().empty());
  ASSERT_TRUE(change_to_rows(*handle, 4));  // the handle still writes under the old secret
  {
    // The file is read raw and decoded with each key: key 1 still opens it after the later
    // write-back, and key 2 does not.
    Result<std::vector<uint8_t>> file = read_vault_file(vault());
    ASSERT_TRUE(file);
    EXPECT_TRUE(open_vault_image(*file, key_secret(1)));
    EXPECT_FALSE(open_vault_image(*file, key_secret(2)));
  }

  ASSERT_TRUE(rotate_vault_secret(*handle, key_secret(2)));
  EXPECT_EQ(handle->secret.bytes()[0], 2);
  drop_vault_handle(std::move(handle));
  // After a successful rotation the old key fails authentication. The reopened vault keeps the 4
  // rows written before the rotation.
  EXPECT_EQ(error_text(open_vault(vault(), key_secret(1))),
            "data corruption: encrypted snapshot: authentication failed");
  std::unique_ptr<VaultHandle> reopened = open(2);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(count_rows(reopened->database.get()), 4);
  EXPECT_TRUE(stray_files().empty());
}

TEST_F(VaultHandleTest, RotationMovesAPassphraseVaultToARawKey) {
  // One key derivation: the create. The rotated file is sealed, verified and reopened with the
  // raw key, and the old passphrase is refused by the kind byte before any derivation.
  const std::string passphrase = "the original passphrase";
  Result<std::unique_ptr<VaultHandle>> handle =
      handle_vault_open(vault().c_str(), reinterpret_cast<const uint8_t*>(passphrase.data()),
                        passphrase.size(), 1, 1);
  ASSERT_TRUE(handle) << error_text(handle);
  // Byte 8 of the file is the secret kind: 1 here, matching the passphrase kind argument passed to
  // handle_vault_open.
  EXPECT_EQ(file_bytes(vault()).at(8), 1);
  ASSERT_TRUE(rotate_vault_secret(**handle, key_secret(4)));
  EXPECT_EQ((*handle)->secret.kind(), SecretKind::RawKey);
  drop_vault_handle(std::move(*handle));

  // After rotating to a raw key the kind byte reads 0, and the passphrase is refused.
  EXPECT_EQ(file_bytes(vault()).at(8), 0);
  EXPECT_EQ(error_text(open_vault(vault(), passphrase_secret(passphrase))),
            "data corruption: encrypted snapshot: authentication failed");
  EXPECT_TRUE(open(4));
}

TEST_F(VaultHandleTest, OversizedFileIsRefusedByItsLengthWithoutBeingReadWhole) {
  std::unique_ptr<VaultHandle> handle = create();
  ASSERT_TRUE(handle);
  drop_vault_handle(std::move(handle));
  std::vector<uint8_t> bytes = file_bytes(vault());
  // The bytes are copied back after the handle is dropped so the file starts with a valid header
  // before it is extended.
  put_bytes(vault(), bytes);
  // A sparse file far above 256 MiB with a valid header: the cap stops the read.
  ASSERT_EQ(::truncate(vault().c_str(), off_t{1} << 32), 0);
  EXPECT_EQ(error_text(read_vault_file(vault())),
            "data corruption: encrypted snapshot: invalid image length or image exceeds 256 MiB");
}

}  // namespace
}  // namespace zq
