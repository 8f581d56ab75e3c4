// Where row writes meet persistent retrieval indexes: whether a table carries one, and the
// upkeep every row write runs after the table itself changed.
//
// The upkeep keeps each index of the written table current inside the transaction around the
// write: a failure leaves the index partly changed and the caller's rollback restores it from the
// published catalog. Never changes the table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/database.h"
#include "storage/value.h"

namespace zq {

// True when some index of the retrieval index map names `table` (bytewise) as its table.
bool table_has_retrieval_index(const Database& db, std::string_view table);

// Stored row versions (ended ones included) an indexed table may hold.
inline constexpr uint64_t kMaxIndexedTableVersions = 100000;

// Keeps the table's retrieval indexes current after a write: an insert passes no old rows and
// the new row, a delete the removed rows and no new rows, an update both images. Each row is its
// values in column order. Succeeds at once when no index names the table; otherwise Corruption
// "persistent retrieval: retrieval maintenance requires a rollback boundary" outside a
// transaction, TableNotFound, ResourceLimit "indexed tables are limited to 100,000 retained row
// versions" past the cap, then the first error of the indexes' mutations (in name order).
Status maintain_retrieval_indexes(Database& db, std::string_view table,
                                  std::span<const std::vector<Value>> old_rows,
                                  std::span<const std::vector<Value>> new_rows);

}  // namespace zq
