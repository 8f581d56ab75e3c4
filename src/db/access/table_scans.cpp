/*
 * Counts or collects the visible rows of one table at a snapshot. scan_table_chain counts visible
 * versions; collect_matching_row_addresses keeps each visible row that satisfies a predicate
 * together with its address, reading the index planner's candidates when it returns some and
 * walking the page chain otherwise; load_visible_table_rows hands each visible row to a visitor.
 * The first two hold the storage guard while reading; load_visible_table_rows takes none itself.
 * With a budget, each version is charged as scanned before its visibility test, and each kept row
 * by its bytes.
 */
#include "db/access/table_scans.h"

#include <string>

#include "base/exclusive.h"
#include "db/access/index_planner.h"
#include "db/eval/predicate_eval.h"
#include "storage/table_scan.h"

namespace zq {
namespace {

// Keeps a visible version that satisfies the predicate, charging it when a budget is given.
// `positions` are the predicate's leaf columns, resolved once for the whole collection.
Status keep_if_matching(const Predicate& predicate, std::span<const size_t> positions,
                        QueryBudget* budget, RowAddress address, std::vector<Value>& values,
                        MatchList& out) {
  // Any result other than True drops the row; the charge comes before the move so it measures the
  // row's values, and a budget error leaves the row unkept.
  if (eval_bound_predicate(predicate, positions, values) != Truth::True) return ok();
  if (budget) ZQ_TRY(charge_row_bytes(*budget, values));
  out.push_back(MatchedRow{address, std::move(values)});
  return ok();
}

}  // namespace

Result<uint64_t> scan_table_chain(Database& db, std::string_view table_name,
                                  std::optional<uint64_t> snapshot, QueryBudget* budget) {
  ZQ_ASSIGN_OR_RETURN(const TableStorage* table, find_table(db, table_name));
  const uint64_t s = snapshot.value_or(db.clock);
  ExclusiveUse use(db.storage_guard, "database storage");
  // Without a budget nothing is charged per version, so the walk keeps the count itself.
  if (!budget) return count_visible_envelopes(db.cache, *table, s);
  uint64_t count = 0;
  ZQ_TRY(walk_table_envelopes(db.cache, *table,
                              [&](RowAddress, const RowEnvelope& envelope) -> Status {
                                if (budget) ZQ_TRY(charge_scanned_row(*budget));
                                // Every version read is charged, visible or not, but only visible
                                // ones are counted.
                                if (envelope.visible_at(s)) ++count;
                                return ok();
                              }));
  return count;
}

Result<MatchList> collect_matching_row_addresses(Database& db, std::string_view table_name,
                                                 const Predicate& predicate, uint64_t snapshot,
                                                 QueryBudget* budget) {
  ZQ_ASSIGN_OR_RETURN(const TableStorage* table, find_table(db, table_name));
  // Resolved before the guard and any read, so a column error comes first even for an empty table.
  ZQ_ASSIGN_OR_RETURN(const std::vector<size_t> positions,
                      resolve_predicate_columns(table->columns, predicate));
  ExclusiveUse use(db.storage_guard, "database storage");
  // No value means no index applies and the chain is walked instead.
  ZQ_ASSIGN_OR_RETURN(const std::optional<std::vector<RowAddress>> candidates,
                      select_rows_by_index(*table, predicate, budget));

  MatchList matches;
  if (candidates) {
    for (const RowAddress address : *candidates) {
      // Charged before the read, so a budget error stops before the page is visited.
      if (budget) ZQ_TRY(charge_scanned_row(*budget));
      ZQ_ASSIGN_OR_RETURN(RowVersion version,
                          read_row_version(db.cache, *table, db.blobs, address));
      // A candidate is tested for visibility and the whole predicate again, so the index only
      // narrows what is read.
      if (!version.envelope.visible_at(snapshot)) continue;
      ZQ_TRY(keep_if_matching(predicate, positions, budget, address, version.values, matches));
    }
    return matches;
  }

  ZQ_TRY(walk_table_chain(
      db.cache, *table, db.blobs,
      [&](RowAddress address, const RowEnvelope& envelope, std::vector<Value>& values) -> Status {
        if (budget) ZQ_TRY(charge_scanned_row(*budget));
        if (!envelope.visible_at(snapshot)) return ok();
        return keep_if_matching(predicate, positions, budget, address, values, matches);
      }));
  return matches;
}

// The budget is required here: each version is charged as scanned before its visibility test, and
// an error from the visitor ends the walk with that error.
Status load_visible_table_rows(PageCache& cache, const TableStorage& table, const BlobStore& blobs,
                               QueryBudget& budget, uint64_t snapshot, VisibleRowVisitor visitor) {
  return walk_table_chain(
      cache, table, blobs,
      [&](RowAddress, const RowEnvelope& envelope, std::vector<Value>& values) -> Status {
        ZQ_TRY(charge_scanned_row(budget));
        if (!envelope.visible_at(snapshot)) return ok();
        return visitor(values);
      });
}

}  // namespace zq
