/*
 * Reads the right side of a join, either by one table scan or by probing the right column's index,
 * and hands each row with its key to the taker. The probe path sorts its keys, holds the storage
 * guard throughout, and re-tests every candidate at one snapshot.
 */
#include "db/select/join_right_rows.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/exclusive.h"
#include "db/access/index_planner.h"
#include "db/access/table_rows.h"
#include "db/select/join_key_table.h"

namespace zq {

Status visit_scanned_right_rows(Database& db, std::string_view table, size_t right_index,
                                std::optional<uint64_t> before, QueryBudget* budget, FieldMask read,
                                TakeRightRow take) {
  return visit_table_rows(
      db, table, nullptr, before, budget,
      [&](std::vector<Value>& values) {
        const Value& key = values[right_index];
        // Null keys are skipped here, before the taker sees them.
        if (!key.is_null()) take(key, values);
      },
      read);
}

Status visit_probed_right_rows(Database& db, const TableStorage& table, const ColumnIndex& index,
                               size_t right_index, std::vector<Value> keys,
                               std::optional<uint64_t> before, QueryBudget* budget,
                               TakeRightRow take) {
  std::sort(keys.begin(), keys.end(),
            [](const Value& a, const Value& b) { return compare_join_keys(a, b) < 0; });
  // The snapshot is fixed once, from before or else from the clock, so every probe sees the same
  // point.
  const uint64_t snapshot = before.value_or(db.clock);
  ExclusiveUse use(db.storage_guard, "database storage");
  for (const Value& key : keys) {
    ZQ_ASSIGN_OR_RETURN(std::vector<RowAddress> candidates, probe_index(index, key, budget));
    // Sorting gives address order, and unique drops repeated addresses, so a row is not handed
    // over twice for one key.
    if (candidates.size() >= 2) {
      std::sort(candidates.begin(), candidates.end());
      candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    }
    for (const RowAddress address : candidates) {
      // Charged before the read, so rejected candidates also count.
      if (budget) ZQ_TRY(charge_scanned_row(*budget));
      ZQ_ASSIGN_OR_RETURN(RowVersion version, read_row_version(db.cache, table, db.blobs, address));
      // A candidate may be invisible at the snapshot or may no longer hold the key; either way it
      // is skipped.
      if (!version.envelope.visible_at(snapshot)) continue;
      const Value& found = version.values[right_index];
      if (found.is_null() || compare_join_keys(found, key) != 0) continue;
      if (budget) ZQ_TRY(charge_row_bytes(*budget, version.values));
      take(key, version.values);
    }
  }
  return ok();
}

bool probing_is_cheaper(const TableStorage& table, uint64_t distinct_keys) {
  // Saturates instead of overflowing. For example, 10 keys need 40 versions, so a table with 39 is
  // scanned.
  const uint64_t needed =
      distinct_keys > std::numeric_limits<uint64_t>::max() / kVersionsPerProbeKey
          ? std::numeric_limits<uint64_t>::max()
          : distinct_keys * kVersionsPerProbeKey;
  // An empty table counts as one version.
  return std::max<uint64_t>(table.row_versions, 1) >= needed;
}

}  // namespace zq
