// DecryptedDatabase: an in-memory database that holds a vault's decrypted content, overwritten
// with zeros when it is released (destroyed or replaced): its page store, the page cache's
// buffers, its blobs and each table's cached tail page. Column index keys and retrieval index
// state are freed as they are, without a wipe.
//
// A vault handle keeps its database in one; so does every second copy made to verify a seal.
#pragma once

#include <optional>

#include "db/database.h"

namespace zq {

// Overwrites the database's pages, page buffers, blobs and cached tail pages with zeros. The
// database is unusable afterwards and must only be released.
void wipe_database_contents(Database& db) noexcept;

class DecryptedDatabase {
 public:
  explicit DecryptedDatabase(Database db) : db_(std::move(db)) {}
  DecryptedDatabase(DecryptedDatabase&& other) noexcept;
  // The database replaced is wiped first.
  DecryptedDatabase& operator=(DecryptedDatabase&& other) noexcept;
  DecryptedDatabase(const DecryptedDatabase&) = delete;
  DecryptedDatabase& operator=(const DecryptedDatabase&) = delete;
  ~DecryptedDatabase() { release(); }

  Database& get() { return *db_; }
  const Database& get() const { return *db_; }

  // Wipes and frees the database now.
  void release() noexcept;

 private:
  std::optional<Database> db_;
};

}  // namespace zq
