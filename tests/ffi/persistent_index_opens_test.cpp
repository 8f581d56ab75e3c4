// A persistent retrieval index through the shared library on every way a handle comes to be: an
// in-memory database, a workspace, an image opened read-only, image bytes imported and a vault.
// The workspace, image and vault are made beforehand by the engine linked into this program,
// which is not the library's copy, so the library's first call in each test is the open under
// test. ctest runs every test in a process of its own: each shows that its open installs the
// retrieval module by itself (a missing install faults at the first retrieval step).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/image/image.h"
#include "db/open/open.h"
#include "encryption/vault_handle.h"
#include "encryption/vault_requests.h"
#include "ffi/ffi_fixture.h"
#include "support/sql_session.h"

namespace zq_ffi_test {
namespace {

constexpr const char* kIndexedTable[] = {
    "CREATE TABLE docs (id, body)",
    "INSERT INTO docs VALUES (1, 'red fox')",
    "INSERT INTO docs VALUES (2, 'blue fox jumps')",
    "INSERT INTO docs VALUES (3, 'green turtle')",
    "CREATE INDEX ft ON docs USING FULLTEXT (body) WITH (id_column = 'id')",
};
constexpr const char* kLaterInsert = "INSERT INTO docs VALUES (4, 'grey fox')";

// A full-text request for "fox" over every row, through index `ft` or with a corpus of its own.
std::string fox_request(bool named) {
  return std::string(R"({"kind":"full_text","sql":"SELECT * FROM docs","id_column":"id",)") +
         R"("text_columns":["body"],"query":"fox","limit":10)" +
         (named ? R"(,"index":"ft"})" : "}");
}

// The named index's hits, which must equal the hits of a corpus built for the request.
std::string named_hits(ZqDatabase* db) {
  const std::string named = take(zq_retrieve(db, fox_request(true).c_str()));
  EXPECT_EQ(named, take(zq_retrieve(db, fox_request(false).c_str()))) << last_error();
  return named;
}

bool has_id(const std::string& hits, int id) {
  return hits.find("\"id\":\"" + std::to_string(id) + "\"") != std::string::npos;
}

// The in-program engine's database holding the indexed table, as image bytes.
std::vector<uint8_t> indexed_image() {
  zq::Database db = zq::open_memory();
  for (const char* sql : kIndexedTable) zq::testing::must_run(db, sql);
  zq::Result<std::vector<uint8_t>> image = zq::export_image(db);
  EXPECT_TRUE(image.has_value());
  return image ? *image : std::vector<uint8_t>{};
}

class PersistentIndexOpens : public ScratchTest {
 protected:
  // The indexed handle's hits before and after a later insert through the library.
  static void check_index_kept_current(ZqDatabase* db) {
    const std::string before = named_hits(db);
    EXPECT_TRUE(has_id(before, 1) && has_id(before, 2) && !has_id(before, 3)) << before;
    ASSERT_NE(take(zq_query(db, kLaterInsert)), "<null>") << last_error();
    EXPECT_TRUE(has_id(named_hits(db), 4));
  }
};

TEST_F(PersistentIndexOpens, InMemory) {
  Db db(zq_open_memory());
  for (const char* sql : kIndexedTable) {
    ASSERT_NE(take(zq_query(db, sql)), "<null>") << sql << ": " << last_error();
  }
  check_index_kept_current(db);
}

TEST_F(PersistentIndexOpens, WorkspaceReopened) {
  const std::string dir = at("ws").string();
  {
    zq::Result<zq::Database> made = zq::open_workspace(dir);
    ASSERT_TRUE(made.has_value());
    for (const char* sql : kIndexedTable) zq::testing::must_run(*made, sql);
  }
  {
    Db db(zq_open_dev(dir.c_str()));
    ASSERT_NE(db.get(), nullptr) << last_error();
    check_index_kept_current(db);
  }
  Db reopened(zq_open_dev(dir.c_str()));
  ASSERT_NE(reopened.get(), nullptr) << last_error();
  EXPECT_TRUE(has_id(named_hits(reopened), 4));
}

TEST_F(PersistentIndexOpens, ImageReadOnly) {
  const std::vector<uint8_t> image = indexed_image();
  const std::string file = at("db.zqdb").string();
  put(file, image);
  Db db(zq_open_prod(file.c_str()));
  ASSERT_NE(db.get(), nullptr) << last_error();
  const std::string hits = named_hits(db);
  EXPECT_TRUE(has_id(hits, 1) && has_id(hits, 2)) << hits;
}

TEST_F(PersistentIndexOpens, ImageImported) {
  const std::vector<uint8_t> image = indexed_image();
  Db db(zq_import(image.data(), image.size()));
  ASSERT_NE(db.get(), nullptr) << last_error();
  check_index_kept_current(db);
}

TEST_F(PersistentIndexOpens, VaultReopened) {
  const std::string path = at("v.vault").string();
  std::array<uint8_t, 32> key{};
  key.fill(7);
  {
    zq::Result<std::unique_ptr<zq::VaultHandle>> made =
        zq::handle_vault_open(path.c_str(), key.data(), key.size(), 0, 1);
    ASSERT_TRUE(made.has_value());
    std::string batch = R"({"action":"batch","commands":[)";
    for (const char* sql : kIndexedTable) batch += std::string("[\"") + sql + "\"],";
    batch.back() = ']';
    batch += "}";
    ASSERT_TRUE(zq::handle_vault_request(made->get(), batch.c_str()).has_value());
    zq::drop_vault_handle(std::move(*made));
  }
  ZqVault* vault = zq_vault_open(path.c_str(), key.data(), key.size(), 0, 0);
  ASSERT_NE(vault, nullptr) << last_error();
  const std::string hits = take(zq_vault_request(
      vault, (R"({"action":"retrieve","request":)" + fox_request(true) + "}").c_str()));
  EXPECT_TRUE(has_id(hits, 1) && has_id(hits, 2) && !has_id(hits, 3)) << hits << last_error();
  zq_vault_close(vault);
}

}  // namespace
}  // namespace zq_ffi_test
