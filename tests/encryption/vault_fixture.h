// Test helpers for the vault tests: a scratch directory per test, fixed raw keys, a small
// database with known rows, and raw file access that does not go through the code under test.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/database.h"
#include "db/open/open.h"
#include "encryption/secret.h"
#include "encryption/vault_handle.h"
#include "encryption/vault_image.h"
#include "support/error_text.h"
#include "support/scratch_dir.h"
#include "support/sql_session.h"

namespace zq::testing_vault {

namespace fs = std::filesystem;

inline std::array<uint8_t, 32> raw_key(uint8_t fill) {
  std::array<uint8_t, 32> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(fill + i);
  return key;
}

inline Secret key_secret(uint8_t fill) {
  const auto key = raw_key(fill);
  return *check_vault_secret(key.data(), key.size(), 0);
}

inline Secret passphrase_secret(std::string_view text) {
  return *check_vault_secret(reinterpret_cast<const uint8_t*>(text.data()), text.size(), 1);
}

// An in-memory database with table t(id, name) holding `rows` rows.
inline Database database_with_rows(int rows) {
  Database db = open_memory();
  testing::must_run(db, "CREATE TABLE t (id INT, name TEXT)");
  for (int i = 1; i <= rows; ++i) {
    testing::must_run(db, "INSERT INTO t (id, name) VALUES (" + std::to_string(i) +
                              ", 'row number " + std::to_string(i) + "')");
  }
  return db;
}

// Creates the vault file at `path` under key_secret(key), holding database_with_rows(rows).
inline void create_vault_with_rows(const std::string& path, uint8_t key, int rows) {
  Result<std::unique_ptr<VaultHandle>> created = create_vault(path, key_secret(key));
  ASSERT_TRUE(created) << testing::error_text(created);
  Database db = database_with_rows(rows);
  Result<std::vector<uint8_t>> sealed = seal_vault_image(db, key_secret(key));
  ASSERT_TRUE(sealed);
  ASSERT_TRUE(write_back_vault(**created, *sealed));
}

inline int64_t count_rows(Database& db) {
  auto rows = testing::must_select(db, "SELECT COUNT(*) FROM t");
  return rows.at(0).at(0).as_int();
}

inline std::vector<uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void put_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline unsigned permission_bits(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

}  // namespace zq::testing_vault
