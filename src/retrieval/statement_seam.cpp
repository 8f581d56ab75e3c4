/*
 * Carries out CREATE and DROP of named retrieval indexes against the database's map of held
 * indexes, passing the actual work to the lifecycle functions.
 */
#include "retrieval/statement_seam.h"

#include "db/persistent_index_json.h"
#include "retrieval/index_lifecycle.h"

namespace zq {

Status execute_create_retrieval_index(Database& db,
                                      const Statement::CreateRetrievalIndex& statement) {
  const auto held = db.retrieval_indexes.find(statement.definition.name);
  if (held == db.retrieval_indexes.end()) {
    return create_retrieval_index(db, statement.definition);
  }
  // IF NOT EXISTS succeeds silently only when the held definition compares equal; a different
  // definition is a schema error even with IF NOT EXISTS.
  if (statement.if_not_exists &&
      compare_retrieval_index_definitions(held->second.definition, statement.definition)) {
    return ok();
  }
  return fail(DbError::schema("conflicting named retrieval index"));
}

Status execute_drop_index(Database& db, const Statement::DropIndex& statement) {
  // Without IF EXISTS, a missing name is left to drop_retrieval_index to report.
  if (statement.if_exists && !db.retrieval_indexes.contains(statement.name)) return ok();
  return drop_retrieval_index(db, statement.name);
}

}  // namespace zq
