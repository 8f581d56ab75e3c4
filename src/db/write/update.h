// UPDATE ... SET column = value WHERE ...: matches the visible rows, checks NOT NULL, UNIQUE and
// every new image before anything is written, then writes through run_update_in_transaction
// (its own transaction, or the open one, which a failed write rolls back whole).
//
// UNIQUE: an UPDATE may give a non-NULL value of a UNIQUE column to one matched row only, and
// only when no other visible row holds it (the matched row itself may). A WHERE that matches
// nothing returns 0 and writes nothing, whatever the SET would have broken.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "db/budget.h"
#include "db/database.h"
#include "engine/query/predicate.h"
#include "storage/value.h"

namespace zq {

// The write guards; TableNotFound; Schema "no column `{}`"; the match scan's errors; "column
// `{}` may not be NULL"; "duplicate value for unique column `{}`"; validate_row's errors per
// new image; budget errors; the write's errors. Returns the number of updated rows.
Result<uint64_t> update_rows(Database& db, std::string_view table, std::string_view column,
                             Value value, const Predicate& where, QueryBudget* budget);

}  // namespace zq
