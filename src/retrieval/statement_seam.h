// The retrieval module's side of the statement executor's hooks (db/retrieval_hooks.h): the
// named retrieval-index statements CREATE INDEX ... USING FULLTEXT|VECTOR [IF NOT EXISTS] and
// DROP INDEX [IF EXISTS].
//
// CREATE of a name already held does nothing under IF NOT EXISTS when the held definition equals
// the new one, and otherwise fails with Schema "conflicting named retrieval index"; DROP IF
// EXISTS of an unknown name does nothing. Everything else is create_retrieval_index and
// drop_retrieval_index (retrieval/index_lifecycle.h).
#pragma once

#include "base/error.h"
#include "db/database.h"
#include "engine/query/statement.h"

namespace zq {

Status execute_create_retrieval_index(Database& db,
                                      const Statement::CreateRetrievalIndex& statement);
Status execute_drop_index(Database& db, const Statement::DropIndex& statement);

}  // namespace zq
