// The retrieval module's side of the row writes' upkeep hook (db/retrieval_hooks.h): what every
// row write to an indexed table runs after the table itself changed.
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
#include "db/retrieval_hooks.h"
#include "storage/value.h"

namespace zq {

// Stored row versions (ended ones included) an indexed table may hold.
inline constexpr uint64_t kMaxIndexedTableVersions = 100000;

// The upkeep behind keep_retrieval_indexes_current (db/retrieval_hooks.h), with the rows and
// errors it describes.
Status maintain_retrieval_indexes(Database& db, std::string_view table,
                                  std::span<const std::vector<Value>> old_rows,
                                  std::span<const std::vector<Value>> new_rows);

}  // namespace zq
