/*
 * Creates and drops named retrieval indexes on a Database. Creation checks the name and the index
 * count, builds the index under exclusive use of the storage guard at the database's clock, and
 * hands the finished index to run_index_build_in_transaction. Dropping erases the map entry inside
 * run_statement_in_transaction.
 */
#include "retrieval/index_lifecycle.h"

#include <string>
#include <utility>

#include "base/exclusive.h"
#include "db/publish/publish.h"
#include "db/txn/transaction.h"
#include "db/txn/write_guards.h"
#include "retrieval/index_build.h"

namespace zq {

Status create_retrieval_index(Database& db, const RetrievalIndexDefinition& definition) {
  ZQ_TRY(begin_mutation(db));
  ZQ_TRY(validate_retrieval_index_definition(definition));
  if (db.retrieval_indexes.contains(definition.name)) {
    return fail(DbError::schema("retrieval index `" + definition.name + "` already exists"));
  }
  if (db.retrieval_indexes.size() >= kMaxRetrievalIndexes) {
    return fail(DbError::resource_limit("at most 16 persistent retrieval indexes per database"));
  }
  // The ExclusiveUse lives only inside the lambda, so the storage guard is released before the
  // transaction begins.
  Result<PersistentRetrievalIndex> built = [&] {
    ExclusiveUse use(db.storage_guard, "database storage");
    return build_retrieval_index(db.cache, db.blobs, db.tables, definition, db.clock);
  }();
  if (!built) return fail(std::move(built).error());
  return run_index_build_in_transaction(db, std::move(*built));
}

Status drop_retrieval_index(Database& db, std::string_view name) {
  ZQ_TRY(begin_mutation(db));
  if (!db.retrieval_indexes.contains(name)) {
    return fail(DbError::schema("retrieval index `" + std::string(name) + "` does not exist"));
  }
  // Existence is checked before the transaction, and inside it the entry is looked up again and
  // erased only if still present.
  return run_statement_in_transaction(db, [&]() -> Status {
    const auto entry = db.retrieval_indexes.find(name);
    if (entry != db.retrieval_indexes.end()) db.retrieval_indexes.erase(entry);
    db.manifest_durable = false;
    if (db.autopublish) return publish_catalog(db);
    return ok();
  });
}

}  // namespace zq
