#include "db/open.h"

namespace zq {

Database open_memory() {
  return Database(PageCache(PageStore::memory(), kDatabaseCachePages), create_memory_blob_store());
}

}  // namespace zq
