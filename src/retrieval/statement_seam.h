// The named retrieval-index statements the statement executor hands to the retrieval module:
// CREATE INDEX ... USING FULLTEXT|VECTOR and DROP INDEX. Until persistent retrieval indexes are
// built both fail with Query "persistent retrieval indexes are not available in this build
// yet", changing nothing; the retrieval module replaces the bodies and keeps the signatures.
#pragma once

#include "base/error.h"
#include "db/database.h"
#include "engine/query/statement.h"

namespace zq {

Status execute_create_retrieval_index(Database& db,
                                      const Statement::CreateRetrievalIndex& statement);
Status execute_drop_index(Database& db, const Statement::DropIndex& statement);

}  // namespace zq
