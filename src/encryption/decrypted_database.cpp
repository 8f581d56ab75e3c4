/*
 * Zeroes a decrypted database's buffers before it is freed, and keeps a move from wiping a
 * database that now lives elsewhere.
 */
#include "encryption/decrypted_database.h"

#include "base/wipe.h"

namespace zq {

void wipe_database_contents(Database& db) noexcept {
  db.cache.wipe_page_buffers();
  db.blobs.wipe_owned_entries();
  for (auto& [name, table] : db.tables) {
    if (table.cached_tail) wipe_bytes(*table.cached_tail);
  }
}

DecryptedDatabase::DecryptedDatabase(DecryptedDatabase&& other) noexcept
    : db_(std::move(other.db_)) {
  // A moved-from optional stays engaged; resetting it keeps `other`'s destructor from wiping.
  other.db_.reset();
}

DecryptedDatabase& DecryptedDatabase::operator=(DecryptedDatabase&& other) noexcept {
  // Without this check, self-assignment would wipe and drop the database it is meant to keep.
  if (this != &other) {
    release();
    db_ = std::move(other.db_);
    other.db_.reset();
  }
  return *this;
}

void DecryptedDatabase::release() noexcept {
  if (db_) {
    wipe_database_contents(*db_);
    db_.reset();
  }
}

}  // namespace zq
