// The four vault exports through the public header: a vault's life from create to reopen, the
// argument checks of each export, the lock across handles, rotation, and faults contained at
// the boundary. Raw keys except for one passphrase round trip.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "base/exclusive.h"
#include "ffi/ffi_fixture.h"
#include "ffi/handles.h"

namespace zq_ffi_test {
namespace {

// A 32-byte raw key with every byte set to fill; fill 2 serves as the wrong key for a vault made
// with fill 1.
std::array<uint8_t, 32> key(uint8_t fill) {
  std::array<uint8_t, 32> k{};
  k.fill(fill);
  return k;
}

class VaultExportsTest : public ScratchTest {
 protected:
  // Every call in a test gets the same file, so each open_with in that test targets one vault.
  std::string path() const { return at("v.vault").string(); }
  // Kind 0 is a raw key; create 1 makes a new vault and create 0 opens an existing one. A failure
  // returns NULL with its reason in last_error().
  ZqVault* open_with(uint8_t fill, int create) {
    const auto k = key(fill);
    return zq_vault_open(path().c_str(), k.data(), k.size(), 0, create);
  }
};

TEST_F(VaultExportsTest, CreateWriteQueryCloseAndReopen) {
  ZqVault* vault = open_with(1, 1);
  ASSERT_NE(vault, nullptr) << last_error();
  EXPECT_EQ(last_error(), "<none>");
  // Each command is either a one-element array holding SQL or an object with sql and params; the
  // reply counts both statements.
  EXPECT_EQ(take(zq_vault_request(
                vault, R"j({"action":"batch","commands":[["CREATE TABLE t (a INT)"],)j"
                       R"j({"sql":"INSERT INTO t VALUES (?)","params":[41]}]})j")),
            R"({"committed":true,"statements":2})");
  EXPECT_EQ(take(zq_vault_request(vault, R"(["query","SELECT a FROM t"])")),
            R"({"columns":["a"],"rows":[[41]]})");

  // The lock: a second handle fails while the first is open, and a create never replaces.
  EXPECT_EQ(open_with(1, 0), nullptr);
  // With the first handle still open, a second open fails with the lock text even though its key
  // is right.
  EXPECT_EQ(last_error(), "transaction error: vault is already open or cannot be locked");
  zq_vault_close(vault);
  EXPECT_EQ(open_with(1, 1), nullptr);
  // Only the prefix is compared, since the operating system's detail follows it; the close freed
  // the lock, so this create fails because the file exists.
  EXPECT_EQ(last_error().rfind("i/o error: File exists", 0), 0u) << last_error();
  EXPECT_EQ(open_with(2, 0), nullptr);
  EXPECT_EQ(last_error(), "data corruption: encrypted snapshot: authentication failed");

  // Reopening with the right key finds the row written before the close.
  vault = open_with(1, 0);
  ASSERT_NE(vault, nullptr) << last_error();
  EXPECT_EQ(take(zq_vault_request(vault, R"({"action":"query","sql":"SELECT a FROM t"})")),
            R"({"columns":["a"],"rows":[[41]]})");
  zq_vault_close(vault);
}

TEST_F(VaultExportsTest, BadArgumentsFailWithTheirTextsAndNothingCrashes) {
  const auto k = key(1);
  struct OpenCase {
    const char* path;
    const uint8_t* secret;
    size_t len;
    int kind;
    int create;
    const char* error;
  };
  const std::string p = path();
  // Each case breaks one argument, including a 31-byte raw key and an 11-byte passphrase (the
  // 21-byte one in the rotation test is accepted). The last two cases pass every check. The
  // create-0 case gets the OS error, which shows that the earlier cases created no file. The empty
  // path is refused with the encrypted snapshot's text.
  const OpenCase opens[] = {
      {nullptr, k.data(), 32, 0, 1, "query parse error: invalid vault path"},
      {"\xff\xfe", k.data(), 32, 0, 1, "query parse error: invalid vault path"},
      {p.c_str(), nullptr, 32, 0, 1, "query parse error: invalid secret kind or length"},
      {p.c_str(), k.data(), 31, 0, 1, "query parse error: invalid secret kind or length"},
      {p.c_str(), k.data(), 32, 2, 1, "query parse error: invalid secret kind or length"},
      {p.c_str(), k.data(), 11, 1, 1, "query parse error: invalid secret kind or length"},
      {p.c_str(), k.data(), 32, 0, 2, "query parse error: create must be 0 or 1"},
      {p.c_str(), k.data(), 32, 0, 0, "i/o error: No such file or directory (os error 2)"},
      {"", k.data(), 32, 0, 1, "data corruption: encrypted snapshot: vault requires a file name"},
  };
  for (const OpenCase& c : opens) {
    EXPECT_EQ(zq_vault_open(c.path, c.secret, c.len, c.kind, c.create), nullptr);
    EXPECT_EQ(last_error(), c.error);
  }

  // Both request and rotate treat a NULL handle as a closed vault; rotate signals failure with 0.
  EXPECT_EQ(take(zq_vault_request(nullptr, R"({"action":"inspect"})")), "<null>");
  EXPECT_EQ(last_error(), "query parse error: vault is closed");
  EXPECT_EQ(zq_vault_rotate(nullptr, k.data(), k.size(), 0), 0);
  EXPECT_EQ(last_error(), "query parse error: vault is closed");

  ZqVault* vault = open_with(1, 1);
  ASSERT_NE(vault, nullptr) << last_error();
  struct RequestCase {
    const char* request;
    const char* error;
  };
  // NULL and malformed UTF-8 are refused before parsing. The empty and cut texts reach the JSON
  // parser, and column 34 is the end of the 34-character cut object. The unknown table fails only
  // in the engine.
  const RequestCase requests[] = {
      {nullptr, "query parse error: invalid request"},
      {"\xc3\x28", "query parse error: invalid request"},
      {"", "manifest error: EOF while parsing a value at line 1 column 0"},
      {"{\"action\":\"query\",\"sql\":\"SELECT 1\"", "manifest error: EOF while parsing an object "
                                                  "at line 1 column 34"},
      {R"({"action":"query","sql":"SELECT * FROM nowhere"})", "table not found: nowhere"},
  };
  for (const RequestCase& c : requests) {
    EXPECT_EQ(take(zq_vault_request(vault, c.request)), "<null>");
    EXPECT_EQ(last_error(), c.error) << (c.request ? c.request : "NULL");
  }
  // rotate checks its new secret the way open does: a NULL key and kind 7 give the same text.
  EXPECT_EQ(zq_vault_rotate(vault, nullptr, 32, 0), 0);
  EXPECT_EQ(last_error(), "query parse error: invalid secret kind or length");
  EXPECT_EQ(zq_vault_rotate(vault, k.data(), 32, 7), 0);
  EXPECT_EQ(last_error(), "query parse error: invalid secret kind or length");

  // Closing NULL does nothing and keeps the last error.
  zq_vault_close(nullptr);
  EXPECT_EQ(last_error(), "query parse error: invalid secret kind or length");
  zq_vault_close(vault);
  // Closing a live handle also keeps the rotate failure text.
  EXPECT_EQ(last_error(), "query parse error: invalid secret kind or length");
}

TEST_F(VaultExportsTest, RotationFromAPassphraseToARawKey) {
  const std::string passphrase = "correct horse battery";
  const auto* phrase = reinterpret_cast<const uint8_t*>(passphrase.data());
  ZqVault* vault = zq_vault_open(path().c_str(), phrase, passphrase.size(), 1, 1);
  ASSERT_NE(vault, nullptr) << last_error();
  const auto k = key(9);
  // Success returns 1 and leaves no failure text.
  EXPECT_EQ(zq_vault_rotate(vault, k.data(), k.size(), 0), 1);
  EXPECT_EQ(last_error(), "<none>");
  EXPECT_EQ(take(zq_vault_request(vault, R"j({"action":"batch","commands":[["CREATE TABLE t (a)"]]})j")),
            R"({"committed":true,"statements":1})");
  zq_vault_close(vault);

  // A secret of the other kind is refused without a key derivation.
  EXPECT_EQ(zq_vault_open(path().c_str(), phrase, passphrase.size(), 1, 0), nullptr);
  // The old passphrase gets the same authentication text as a wrong raw key.
  EXPECT_EQ(last_error(), "data corruption: encrypted snapshot: authentication failed");
  vault = open_with(9, 0);
  ASSERT_NE(vault, nullptr) << last_error();
  // The table made after the rotation survives under key 9; the empty table counts 0 under the
  // column name "count".
  EXPECT_EQ(take(zq_vault_request(vault, R"j(["query","SELECT COUNT(*) FROM t"])j")),
            R"({"columns":["count"],"rows":[[0]]})");
  zq_vault_close(vault);
}

TEST_F(VaultExportsTest, FaultInsideARequestIsContainedAndTheHandleWorksAfterwards) {
  ZqVault* vault = open_with(1, 1);
  ASSERT_NE(vault, nullptr) << last_error();
  ASSERT_NE(take(zq_vault_request(vault, R"j(["batch",[["CREATE TABLE t (a)"]]])j")), "<null>");
  {
    // Holding the database's storage_guard makes the request's own exclusive use overlap it; the
    // export contains the resulting throw and reports it as a panic.
    zq::ExclusiveUse held(vault->handle->database.get().storage_guard, "database storage");
    EXPECT_EQ(take(zq_vault_request(vault, R"(["query","SELECT a FROM t"])")), "<null>");
    EXPECT_EQ(last_error(), "panic in a ZanQuill FFI call");
  }
  // Once held is out of scope the guard is free, and the same handle answers again, with no rows
  // because nothing was inserted.
  EXPECT_EQ(take(zq_vault_request(vault, R"(["query","SELECT a FROM t"])")),
            R"({"columns":["a"],"rows":[]})");
  zq_vault_close(vault);
}

}  // namespace
}  // namespace zq_ffi_test
