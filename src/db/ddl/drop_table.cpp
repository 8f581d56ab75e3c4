#include "db/ddl/drop_table.h"

#include <string>

#include "base/exclusive.h"
#include "db/publish/publish.h"
#include "db/txn/write_guards.h"
#include "db/write/write_transactions.h"

namespace zq {

Status drop_table(Database& db, std::string_view table) {
  ZQ_TRY(begin_mutation(db));
  auto it = db.tables.find(table);
  if (it == db.tables.end()) return fail(DbError::table_not_found(std::string(table)));
  note_unpublished_change(db);
  // The store has handed out the tail's page id; its bytes go to the cache like any other page,
  // so that every page the store counts exists (an export reads them all).
  if (it->second.tail_id && it->second.cached_tail) {
    ExclusiveUse use(db.storage_guard, "database storage");
    ZQ_TRY(db.cache.put_page(*it->second.tail_id, *it->second.cached_tail));
  }
  db.tables.erase(it);
  std::erase_if(db.retrieval_indexes,
                [&](const auto& entry) { return entry.second.definition.table == table; });
  if (db.autopublish) return publish_catalog(db);
  return ok();
}

Status drop_table_maintaining_retrieval(Database& db, std::string_view table) {
  return run_maintaining_retrieval(db, table, [&]() -> Status { return drop_table(db, table); });
}

}  // namespace zq
