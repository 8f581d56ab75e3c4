// A decrypted database is overwritten before release: every page the store holds, every page
// buffer of the cache, every blob and every cached tail page.
#include "encryption/decrypted_database.h"

#include <algorithm>

#include "encryption/vault_image.h"
#include "vault_fixture.h"

namespace zq {
namespace {

using namespace testing_vault;

bool all_zero(std::span<const uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

TEST(DecryptedDatabase, WipeLeavesNoPageBlobOrTailByteOfTheContent) {
  // Opened from a sealed image, as a vault handle's database is; the names are longer than 16
  // bytes, so they live in the blob store.
  Database source = database_with_rows(300);
  Result<std::vector<uint8_t>> sealed = seal_vault_image(source, key_secret(1));
  ASSERT_TRUE(sealed);
  Result<Database> opened = open_vault_image(*sealed, key_secret(1));
  ASSERT_TRUE(opened);
  Database& db = *opened;
  // A filtered read loads the chain's full pages into the cache.
  ASSERT_EQ(testing::must_select(db, "SELECT id FROM t WHERE name = 'row number 7'").size(), 1u);
  testing::must_run(db, "INSERT INTO t (id, name) VALUES (41, 'a name that is kept in a blob')");
  ASSERT_GT(db.blobs.entry_count(), 0u);
  ASSERT_GT(db.cache.resident_pages(), 0u);

  wipe_database_contents(db);

  Result<std::vector<Page>> pages = db.cache.store().read_all_pages();
  ASSERT_TRUE(pages);
  ASSERT_FALSE(pages->empty());
  for (const Page& page : *pages) EXPECT_TRUE(all_zero(page));
  for (uint64_t i = 0; i < db.blobs.entry_count(); ++i) {
    Result<std::span<const uint8_t>> blob = db.blobs.read_entry(i);
    ASSERT_TRUE(blob);
    EXPECT_TRUE(all_zero(*blob));
  }
  for (const auto& [name, table] : db.tables) {
    if (table.cached_tail) {
      EXPECT_TRUE(all_zero(*table.cached_tail));
    }
  }
  // The cache's resident copies (its own buffers or pages lent from the store) are zero too.
  for (uint64_t id = 0; id < pages->size(); ++id) {
    if (!db.cache.is_resident(id)) continue;
    Result<bool> zero = db.cache.with_page(
        id, [](CachedPage& page) -> Result<bool> { return all_zero(page.bytes()); });
    ASSERT_TRUE(zero);
    EXPECT_TRUE(*zero) << "page " << id;
  }
}

}  // namespace
}  // namespace zq
