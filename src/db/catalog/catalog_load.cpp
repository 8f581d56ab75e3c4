/*
 * Builds the live table map from a manifest's table records in two passes. The first pass checks
 * every record and turns it into a Table. Only then does the second pass obtain each table's
 * column indexes: decoded from the index region, built from persisted pairs, or rebuilt by walking
 * the table's page chain. On writable storage, each table with a chain also gets its tail page
 * read and verified. load_catalog installs the map in the database before calling the retrieval
 * hooks with that database, then copies the manifest's clock and format version.
 */
#include "db/catalog/catalog_load.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/catalog/table_schema.h"
#include "db/database.h"
#include "db/retrieval_hooks.h"
#include "storage/row_page.h"
#include "storage/table_scan.h"

namespace zq {
namespace {

std::string quoted(const std::string& name) {
  return "`" + name + "`";
}

// Page ids are valid when both are below page_count and the head does not come after the tail.
// With 10 pages, (3, 9) passes while (3, 2) and (3, 10) fail. A chain and a nonzero row_versions
// must be present together.
Status check_chain_fields(const TableMeta& t, uint64_t page_count) {
  if (t.first_page.has_value() != t.tail_id.has_value()) {
    return fail(DbError::corruption("table " + quoted(t.name) +
                                    " must define both first_page and tail_id, or neither"));
  }
  if (t.first_page && t.row_versions == 0) {
    return fail(
        DbError::corruption("table " + quoted(t.name) + " has a page chain but no row versions"));
  }
  if (!t.first_page && t.row_versions > 0) {
    return fail(
        DbError::corruption("table " + quoted(t.name) + " has row versions but no page chain"));
  }
  if (t.first_page &&
      (*t.first_page >= page_count || *t.tail_id >= page_count || *t.first_page > *t.tail_id)) {
    return fail(
        DbError::corruption("table " + quoted(t.name) + " has invalid head/tail page ids (" +
                            std::to_string(*t.first_page) + ", " + std::to_string(*t.tail_id) +
                            ") for " + std::to_string(page_count) + " pages"));
  }
  return ok();
}

// The tail page of a writable table, read from the store itself and checked.
Result<std::unique_ptr<Page>> read_cached_tail(const PageStore& store, const TableMeta& t) {
  // The page is read from the page store rather than through the cache, and its checksum and
  // row-page header are checked before the link test.
  auto page = std::make_unique<Page>();
  ZQ_TRY(store.read_page_into(*t.tail_id, *page));
  ZQ_TRY(verify_page_checksum(*t.tail_id, *page));
  ZQ_TRY(check_row_page_header(*page));
  // A tail that still links onward means the recorded tail_id is not the chain's last page.
  if (read_row_page_next(*page)) {
    return fail(DbError::corruption("table " + quoted(t.name) + " tail page " +
                                    std::to_string(*t.tail_id) + " links to another page"));
  }
  return page;
}

Result<Table> load_table_record(const PageCache& cache, const TableMeta& t, bool writable) {
  // The schema is validated first, so no page is read for a table whose schema is rejected.
  ZQ_TRY(validate_table_schema(t.name, t.columns, t.unique_columns, t.not_null_columns, t.defaults,
                               t.checks, SchemaMode::CatalogLoad));
  ZQ_TRY(check_chain_fields(t, cache.store().count_pages()));
  Table table;
  // Only writable storage with a page chain reads a tail; read-only opens and tables without a
  // chain leave cached_tail unset.
  if (writable && t.tail_id) {
    ZQ_ASSIGN_OR_RETURN(table.cached_tail, read_cached_tail(cache.store(), t));
  }
  table.first_page = t.first_page;
  table.tail_id = t.tail_id;
  table.compaction_cursor = t.compaction_cursor;
  table.columns = t.columns;
  // Converting to sets drops any duplicate names in the record.
  table.unique_columns = std::set<std::string>(t.unique_columns.begin(), t.unique_columns.end());
  table.not_null_columns =
      std::set<std::string>(t.not_null_columns.begin(), t.not_null_columns.end());
  table.defaults = t.defaults;
  table.checks = t.checks;
  table.row_versions = t.row_versions;
  table.cold_pages = t.cold_pages;
  return table;
}

Status load_column_indexes(PageCache& cache, const BlobStore& blobs, const TableMeta& t,
                           Table& table, bool writable, std::span<const uint8_t> index_region) {
  // Descriptors into the index region take precedence: when any exist, the persisted pairs in
  // t.indexes are not read.
  if (!t.binary_indexes.empty()) {
    for (const BinIndexDesc& d : t.binary_indexes) {
      // Ordered so the check cannot overflow: offset is compared first, then len against the room
      // left. With a 100-byte region, offset 90 and len 20 fail because 20 > 10.
      if (d.offset > index_region.size() || d.len > index_region.size() - d.offset) {
        return fail(DbError::corruption("index region descriptor out of bounds"));
      }
      ZQ_ASSIGN_OR_RETURN(ColumnIndex index,
                          decode_index_entries(index_region.subspan(d.offset, d.len)));
      table.column_indexes.insert_or_assign(d.column, std::move(index));
    }
  } else {
    for (const PersistedIndex& p : t.indexes) {
      table.column_indexes.insert_or_assign(p.column, build_index_from_pairs(p.pairs));
    }
  }

  // A column that is wanted but still lacks an index after the loading above is rebuilt. On
  // writable storage this includes every unique column.
  std::set<std::string> wanted(t.indexed_columns.begin(), t.indexed_columns.end());
  if (writable) wanted.insert(table.unique_columns.begin(), table.unique_columns.end());
  std::vector<std::pair<std::string, size_t>> rebuild;  // column, position
  for (const std::string& column : wanted) {
    if (table.column_indexes.contains(column)) continue;
    size_t position = 0;
    while (position < table.columns.size() && table.columns[position] != column) ++position;
    if (position == table.columns.size()) {
      // A wanted column missing from the table's columns is a Schema error, not Corruption.
      return fail(DbError::schema("no column `" + column + "`"));
    }
    rebuild.emplace_back(column, position);
  }
  if (rebuild.empty()) return ok();

  // One walk fills every index to rebuild; rebuilt[i] belongs to rebuild[i].
  std::vector<ColumnIndex> rebuilt(rebuild.size());
  // Every stored version, visible or not; no budget.
  ZQ_TRY(walk_table_chain(
      cache, table, blobs,
      [&](RowAddress address, const RowEnvelope&, std::vector<Value>& values) -> Status {
        for (size_t i = 0; i < rebuild.size(); ++i) {
          insert_index_entry(rebuilt[i], values[rebuild[i].second], address);
        }
        return ok();
      }));
  // The rebuilt indexes are installed only after the walk succeeds, so a failed walk adds no
  // partial index.
  for (size_t i = 0; i < rebuild.size(); ++i) {
    table.column_indexes.insert_or_assign(rebuild[i].first, std::move(rebuilt[i]));
  }
  return ok();
}

}  // namespace

Result<TableMap> load_table_catalog(PageCache& cache, const BlobStore& blobs,
                                    const Manifest& manifest, bool writable,
                                    std::span<const uint8_t> index_region) {
  TableMap tables;
  for (const TableMeta& t : manifest.tables) {
    if (t.name.empty()) {
      return fail(DbError::corruption("manifest contains a table with an empty name"));
    }
    if (tables.contains(t.name)) {
      return fail(DbError::corruption("manifest contains duplicate table " + quoted(t.name)));
    }
    // Each name is checked for emptiness and duplication before its record loads. The first
    // failure returns, and the partly built map is discarded.
    ZQ_ASSIGN_OR_RETURN(Table table, load_table_record(cache, t, writable));
    tables.emplace(t.name, std::move(table));
  }
  // The second pass starts only after every record has loaded, so no chain is walked when any
  // record is bad. find always succeeds here because the first pass inserted each name.
  for (const TableMeta& t : manifest.tables) {
    Table& table = tables.find(t.name)->second;
    ZQ_TRY(load_column_indexes(cache, blobs, t, table, writable, index_region));
  }
  return tables;
}

Status load_catalog(Database& db, const Manifest& manifest, bool writable,
                    std::span<const uint8_t> index_region) {
  // db.tables is replaced before the retrieval hooks run, so the hooks receive a database that
  // already holds the new tables.
  ZQ_ASSIGN_OR_RETURN(db.tables,
                      load_table_catalog(db.cache, db.blobs, manifest, writable, index_region));
  ZQ_ASSIGN_OR_RETURN(db.retrieval_indexes, retrieval_hooks().load_indexes(db, manifest));
  db.clock = manifest.clock;
  db.format_version = manifest.format_version;
  return ok();
}

}  // namespace zq
