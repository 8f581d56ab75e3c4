/*
 * Publishes a database's catalog. A production store returns at once. Otherwise retrieval indexes
 * are published first; then, under the storage guard, each table's cached tail page is put into
 * the page cache and dirty pages are flushed. Chunk files are also synced when an atomic workspace
 * uses a development store.
 */
#include "db/publish.h"

#include "base/exclusive.h"
#include "retrieval/catalog_seam.h"

namespace zq {

Status publish_catalog(Database& db) {
  if (db.store_kind() == PageStoreKind::Production) return ok();
  ZQ_TRY(publish_retrieval_indexes(db));
  {
    ExclusiveUse use(db.storage_guard, "database storage");
    for (const auto& [name, table] : db.tables) {
      if (table.tail_id && table.cached_tail) {
        ZQ_TRY(db.cache.put_page(*table.tail_id, *table.cached_tail));
      }
    }
    ZQ_TRY(db.cache.flush_dirty_pages());
    if (db.workspace && db.atomic_manifest && db.store_kind() == PageStoreKind::Development) {
      ZQ_TRY(db.cache.store().sync_chunk_files());
    }
  }
  if (!db.workspace) return ok();
  return ok();
}

}  // namespace zq
