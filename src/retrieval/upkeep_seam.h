// Where row writes meet persistent retrieval indexes: whether a table carries one, and the
// upkeep every row write runs after the table itself changed.
//
// The upkeep belongs to the retrieval module; until it lands no database holds a retrieval
// index, so maintain_retrieval_indexes has nothing to keep current and succeeds at once. The
// retrieval module replaces its body and keeps the signature. Never changes the table.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/database.h"
#include "storage/value.h"

namespace zq {

// True when some index of the retrieval index map names `table` (bytewise) as its table.
bool table_has_retrieval_index(const Database& db, std::string_view table);

// Keeps the table's retrieval indexes current after a write: an insert passes no old rows and
// the new row, a delete the removed rows and no new rows, an update both images. Each row is its
// values in column order.
Status maintain_retrieval_indexes(Database& db, std::string_view table,
                                  std::span<const std::vector<Value>> old_rows,
                                  std::span<const std::vector<Value>> new_rows);

}  // namespace zq
