// The write bodies of INSERT, UPDATE and DELETE: the storage steps a statement runs once every
// check passed, each inside the transaction the wrappers of db/write/write_transactions.h give it
// (or none, for the plain one-row paths). Each body runs its steps in order and stops at the first
// error; what it wrote before the error is undone by the wrapper's rollback.
//
// Every body ends with the upkeep of the table's persistent retrieval indexes and, under
// autopublish, a publish. Clock steps: one per appended version; one for all the versions one
// call ends, taken before the first is ended, so an UPDATE's new versions are all created after
// its old ones ended.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/access/table_scans.h"
#include "db/database.h"
#include "storage/value.h"

namespace zq {

// One UPDATE, checked and ready to write: the matched rows and, in the same order, their new
// images (the matched values with the SET column replaced).
struct UpdateWork {
  std::string table;
  size_t column = 0;
  Value value;
  MatchList matched;
  std::vector<std::vector<Value>> new_images;
};

// append_row_maintaining_retrieval for each row in order; the first error ends it.
Status insert_rows_each(Database& db, std::string_view table, std::vector<std::vector<Value>> rows);

// append_row, the retrieval upkeep with the new row, a publish under autopublish.
Status insert_row_version(Database& db, std::string_view table, std::vector<Value> values);

// One clock step ends every matched version (under the storage guard), then each new image is
// appended in matched order; then the retrieval upkeep with both images and a publish under
// autopublish. Returns the number of matched rows.
// REQUIRES: the table exists.
Result<uint64_t> update_row_versions(Database& db, UpdateWork& work);

// end_row_versions, the retrieval upkeep with the removed rows, a publish under autopublish.
// Returns the number of ended rows.
Result<uint64_t> delete_row_versions(Database& db, std::string_view table,
                                     std::span<const MatchedRow> rows);

// end_row_versions_maintaining_retrieval over all matched rows.
Result<uint64_t> delete_matched_rows(Database& db, std::string_view table,
                                     std::span<const MatchedRow> rows);

}  // namespace zq
