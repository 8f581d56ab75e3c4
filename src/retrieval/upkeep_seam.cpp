/*
 * Runs the retrieval upkeep for one row write. It returns at once when the table has no retrieval
 * index, refuses to run outside an open transaction, and checks the table's retained row versions
 * against the cap. It then passes the old and new rows to apply_retrieval_mutation for each index
 * whose definition names the table.
 */
#include "retrieval/upkeep_seam.h"

#include "retrieval/index_mutation.h"

namespace zq {

Status maintain_retrieval_indexes(Database& db, std::string_view table,
                                  std::span<const std::vector<Value>> old_rows,
                                  std::span<const std::vector<Value>> new_rows) {
  // This check comes first, so writes to unindexed tables cost nothing and need no open
  // transaction.
  if (!table_has_retrieval_index(db, table)) return ok();
  // Without an open transaction a partial index change could not be rolled back, so this is
  // reported as corruption instead of attempted.
  if (!db.transaction.is_open()) {
    return fail(DbError::corruption(
        "persistent retrieval: retrieval maintenance requires a rollback boundary"));
  }
  ZQ_ASSIGN_OR_RETURN(const Table* stored, find_table(db, table));
  // The test is strictly greater, so a table holding exactly kMaxIndexedTableVersions versions
  // still passes.
  if (stored->row_versions > kMaxIndexedTableVersions) {
    return fail(DbError::resource_limit(
        "indexed tables are limited to 100,000 retained row versions"));
  }
  // The first failing index stops the loop and leaves the indexes before it changed; restoring
  // them is left to the caller's rollback.
  for (auto& [name, index] : db.retrieval_indexes) {
    if (index.definition.table != table) continue;
    ZQ_TRY(apply_retrieval_mutation(index, stored->columns, old_rows, new_rows, db.clock));
  }
  return ok();
}

}  // namespace zq
