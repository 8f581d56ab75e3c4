// The SQL dump import: runs a SQL text dump written by another database system statement by
// statement against a database and reports what ran, what was skipped and what failed.
//
// Never fails as a whole and never stops early: a failed statement is recorded and the next one
// runs; statements that ran stay applied. Opens no transaction of its own (each statement gets
// the automatic transaction where that applies). A dump that cannot be split, or a handle that
// needs reopening, runs nothing and reports the one error.
#pragma once

#include <string_view>

#include "db/database.h"
#include "db/result/sql_dump_report.h"

namespace zq {

SqlDumpReport import_sql_dump(Database& db, std::string_view dump);

}  // namespace zq
