/*
 * Runs a grouping SELECT over one table in a single pass. It first finds the table and builds the
 * grouping context, which validates the SELECT before the storage guard is taken. It then walks
 * the table's page chain, passing each row version's created and ended stamps and its values to
 * accumulate_group_row. Once the walk is done, the groups are turned into result rows.
 */
#include "db/select/grouped_select.h"

#include <utility>
#include <vector>

#include "base/exclusive.h"
#include "db/select/grouped_stream.h"
#include "storage/table_scan.h"

namespace zq {

Result<RowsResult> execute_grouped_select(Database& db, std::string_view table_name,
                                          std::optional<uint64_t> before,
                                          std::span<const SelectItem> items,
                                          std::span<const std::string> group_by,
                                          std::span<const OrderKey> order_by, bool distinct,
                                          std::optional<uint64_t> limit, uint64_t offset,
                                          QueryBudget* budget, FieldMask read) {
  ZQ_ASSIGN_OR_RETURN(const Table* found, find_table(db, table_name));
  const Table& table = *found;
  // Without `before` the snapshot is the database clock at this moment, so the walk sees the
  // versions visible then.
  ZQ_ASSIGN_OR_RETURN(GroupingContext context,
                      begin_grouped_stream(table.columns, items, group_by, order_by, distinct,
                                           limit, offset, before.value_or(db.clock), budget));
  {
    // The block limits the guard to the walk; finish_grouped_stream sorts and pages the output
    // after the guard is gone.
    ExclusiveUse use(db.storage_guard, "database storage");
    ZQ_TRY(walk_table_chain(
        db.cache, table, db.blobs,
        [&context](RowAddress, const RowEnvelope& envelope, std::vector<Value>& values) {
          return accumulate_group_row(context, envelope.created, envelope.ended, values);
        },
        budget ? FieldMask{} : read));
  }
  return finish_grouped_stream(std::move(context));
}

}  // namespace zq
