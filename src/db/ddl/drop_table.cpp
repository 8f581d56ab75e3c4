#include "db/ddl/drop_table.h"

#include <string>

#include "db/publish/publish.h"
#include "db/txn/write_guards.h"
#include "db/write/write_transactions.h"

namespace zq {

Status drop_table(Database& db, std::string_view table) {
  ZQ_TRY(begin_mutation(db));
  auto it = db.tables.find(table);
  if (it == db.tables.end()) return fail(DbError::table_not_found(std::string(table)));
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
