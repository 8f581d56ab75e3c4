/*
 * Runs the storage steps of INSERT, UPDATE and DELETE once their checks passed, each followed by
 * the retrieval index upkeep. Inserts reach storage through append_row and deletes through
 * end_row_versions. An UPDATE ends its old versions itself under the storage guard, then appends
 * each new image through append_row, which takes its own guard and stamp.
 */
#include "db/write/write_bodies.h"

#include "base/exclusive.h"
#include "base/fault.h"
#include "db/publish/publish.h"
#include "db/retrieval_hooks.h"
#include "db/txn/transaction.h"
#include "db/txn/write_guards.h"
#include "db/write/row_writes.h"
#include "db/write/write_transactions.h"

namespace zq {

Status insert_rows_each(Database& db, std::string_view table,
                        std::vector<std::vector<Value>> rows) {
  for (std::vector<Value>& row : rows) {
    ZQ_TRY(append_row_maintaining_retrieval(db, table, std::move(row)));
  }
  return ok();
}

Status insert_row_version(Database& db, std::string_view table, std::vector<Value> values) {
  // A copy, because append_row consumes `values` and the upkeep afterwards still needs the
  // inserted row.
  const std::vector<Value> inserted = values;
  ZQ_TRY(append_row(db, table, std::move(values)));
  ZQ_TRY(keep_retrieval_indexes_current(db, table, {}, std::span(&inserted, 1)));
  // Under autopublish, append_row has already published before the upkeep; this second publish
  // carries the index change.
  if (db.autopublish) ZQ_TRY(publish_catalog(db));
  return ok();
}

Result<uint64_t> update_row_versions(Database& db, UpdateWork& work) {
  // The old and new images are copied only when an index needs them; otherwise both lists stay
  // empty for the upkeep.
  const bool upkeep = table_has_retrieval_index(db, work.table);
  std::vector<std::vector<Value>> old_rows;
  std::vector<std::vector<Value>> new_rows;
  if (upkeep) {
    old_rows.reserve(work.matched.size());
    for (const MatchedRow& row : work.matched) old_rows.push_back(row.values);
    new_rows = work.new_images;
  }

  note_unpublished_change(db);
  // One stamp for every ended version, taken before any append, so each new version's own stamp
  // comes after it.
  const uint64_t stamp = ++db.clock;
  {
    ExclusiveUse use(db.storage_guard, "database storage");
    auto it = db.tables.find(work.table);
    ZQ_INVARIANT(it != db.tables.end(), "an UPDATE body runs on an existing table");
    for (const MatchedRow& row : work.matched) {
      ZQ_TRY(end_row_version(db.cache, it->second, row.address, stamp));
    }
  }
  for (std::vector<Value>& image : work.new_images) {
    ZQ_TRY(append_row(db, work.table, std::move(image)));
  }
  ZQ_TRY(keep_retrieval_indexes_current(db, work.table, old_rows, new_rows));
  if (db.autopublish) ZQ_TRY(publish_catalog(db));
  return static_cast<uint64_t>(work.matched.size());
}

Result<uint64_t> delete_row_versions(Database& db, std::string_view table,
                                     std::span<const MatchedRow> rows) {
  ZQ_ASSIGN_OR_RETURN(const uint64_t ended, end_row_versions(db, table, rows));
  std::vector<std::vector<Value>> removed;
  removed.reserve(rows.size());
  // The upkeep learns which rows left from the values the match list kept, since the ended
  // versions are no longer visible.
  for (const MatchedRow& row : rows) removed.push_back(row.values);
  ZQ_TRY(keep_retrieval_indexes_current(db, table, removed, {}));
  if (db.autopublish) ZQ_TRY(publish_catalog(db));
  return ended;
}

Result<uint64_t> delete_matched_rows(Database& db, std::string_view table,
                                     std::span<const MatchedRow> rows) {
  return end_row_versions_maintaining_retrieval(db, table, rows);
}

}  // namespace zq
