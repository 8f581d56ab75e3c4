#include "db/write/row_writes.h"

#include "base/exclusive.h"
#include "base/fault.h"
#include "db/publish/publish.h"
#include "db/txn/write_guards.h"
#include "journal/pending_end_stamps.h"
#include "storage/record.h"

namespace zq {
namespace {

TableStorage& existing_table(Database& db, std::string_view name) {
  auto it = db.tables.find(name);
  ZQ_INVARIANT(it != db.tables.end(), "callers check that the table exists");
  return it->second;
}

}  // namespace

Status append_row(Database& db, std::string_view table_name, std::vector<Value> values) {
  ZQ_TRY(begin_mutation(db));
  ZQ_TRY(check_record_fits_page(values));
  note_unpublished_change(db);
  const uint64_t stamp = ++db.clock;
  {
    ExclusiveUse use(db.storage_guard, "database storage");
    TableStorage& table = existing_table(db, table_name);
    ZQ_TRY(append_row_version(db.cache, db.blobs, table, std::move(values), stamp));
  }
  if (db.autopublish) return publish_catalog(db);
  return ok();
}

Result<uint64_t> end_row_versions(Database& db, std::string_view table_name,
                                  std::span<const MatchedRow> rows) {
  // Outside a transaction on a workspace without the commit log the stamps reach their pages
  // before the manifest: the marker tells a later load to take back any that it never published.
  const bool marks = db.autopublish && db.workspace && !db.commit_log && !rows.empty();
  if (marks) ZQ_TRY(mark_end_stamps_pending(*db.workspace));
  note_unpublished_change(db);
  const uint64_t stamp = ++db.clock;
  {
    ExclusiveUse use(db.storage_guard, "database storage");
    TableStorage& table = existing_table(db, table_name);
    for (const MatchedRow& row : rows) ZQ_TRY(end_row_version(db.cache, table, row.address, stamp));
  }
  if (db.autopublish) ZQ_TRY(publish_catalog(db));
  // Published: a marker left behind only asks the next load for a walk that changes nothing.
  if (marks) (void)clear_end_stamps_pending(*db.workspace);
  return static_cast<uint64_t>(rows.size());
}

}  // namespace zq
