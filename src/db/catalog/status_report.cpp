/*
 * Builds the storage status report from an open Database and renders a finished report as JSON.
 * build_inspect_report sums the blob sizes, then takes each table in turn: it counts visible rows
 * with scan_table_chain, walks the page chain with summarize_chain while holding the storage
 * guard, and copies the column index figures. After the tables it derives the report-wide values:
 * format version, byte totals and orphaned pages. serialize_inspect_report only reads the report
 * and writes its fields in a fixed order.
 */
#include "db/catalog/status_report.h"

#include <algorithm>
#include <limits>

#include "base/exclusive.h"
#include "db/access/table_scans.h"
#include "db/budget.h"
#include "db/catalog/format_version.h"
#include "db/persistent_index_json.h"
#include "db/retrieval_hooks.h"
#include "json/json_writer.h"
#include "storage/column_index.h"
#include "storage/page_summary.h"
#include "storage/row_page.h"

namespace zq {
namespace {

// The second walk of a table: every page's summary, with the chain checks of the report.
Status summarize_chain(PageCache& cache, const TableStorage& table, TableReport& out) {
  const uint64_t total = cache.store().count_pages();
  // The walk's cycle bound is the allocated page count plus one, left unchanged at the maximum so
  // the addition cannot wrap. With 10 pages allocated, the walk fails when out.pages reaches 12.
  const uint64_t max_pages = total == std::numeric_limits<uint64_t>::max() ? total : total + 1;
  // Both flags start true when the table declares no cursor or no tail, so the matching checks
  // after the loop pass trivially.
  bool cursor_seen = !table.compaction_cursor.has_value();
  bool tail_reached = !table.tail_id.has_value();
  uint64_t row_pages = 0;

  // The loop follows each summary's next link from first_page. A table with no first_page skips
  // the loop, keeps pages at 0 and gets the codec "row-slotted".
  for (std::optional<uint64_t> current = table.first_page; current;) {
    const uint64_t p = *current;
    if (table.compaction_cursor == p) cursor_seen = true;
    if (++out.pages > max_pages) {
      return fail(DbError::corruption("page chain longer than total page count (cycle?)"));
    }
    PageSummary summary;
    // When the tail is cached, that in-memory copy is summarized instead of the cached store page,
    // and its page-type byte is checked here first.
    if (table.tail_id == p && table.cached_tail) {
      const Page& tail = *table.cached_tail;
      if (tail[kPageTypeOffset] != kRowPageType) {
        return fail(DbError::invalid_page_type(tail[kPageTypeOffset]));
      }
      ZQ_ASSIGN_OR_RETURN(summary, summarize_page(tail));
    } else {
      ZQ_ASSIGN_OR_RETURN(summary, cache.with_page(p, [](CachedPage& page) {
        return summarize_page(page.bytes());
      }));
    }
    if (table.tail_id == p) tail_reached = true;
    out.used_page_bytes = saturating_add(out.used_page_bytes, summary.used);
    out.free_page_bytes = saturating_add(out.free_page_bytes, summary.free);
    out.saved_bytes = saturating_add(out.saved_bytes, summary.saved);
    if (summary.columnar) {
      out.compressed_pages += 1;
    } else {
      row_pages += 1;
    }
    // A declared tail must end the chain, so a next link from it is treated as corruption.
    if (table.tail_id == p && summary.next) {
      return fail(DbError::corruption("table tail page links to another page"));
    }
    current = summary.next;
  }

  // The manifest's cold_pages must equal the number of columnar pages found on the walk.
  if (out.compressed_pages != table.cold_pages) {
    return fail(DbError::corruption("manifest declares " + std::to_string(table.cold_pages) +
                                    " cold page(s), page chain contains " +
                                    std::to_string(out.compressed_pages)));
  }
  if (!cursor_seen) {
    return fail(DbError::corruption("table compaction cursor is outside its page chain"));
  }
  if (!tail_reached) {
    return fail(DbError::corruption("table page chain does not reach its declared tail"));
  }
  // The codec is chosen from the mix of page kinds. For example, 3 columnar pages and 0 row pages
  // give "columnar-packed", and 2 of each give "row+columnar-packed".
  if (out.compressed_pages == 0) {
    out.codec = "row-slotted";
  } else if (row_pages == 0) {
    out.codec = "columnar-packed";
  } else {
    out.codec = "row+columnar-packed";
  }
  return ok();
}

}  // namespace

Result<InspectReport> build_inspect_report(Database& db) {
  InspectReport report;
  report.storage_mode = std::string(db.cache.store().storage_mode());
  report.allocated_pages = db.cache.store().count_pages();

  for (uint64_t i = 0; i < db.blobs.entry_count(); ++i) {
    const uint64_t size = db.blobs.entry_size(i);
    // An unsigned sum that wraps comes out smaller than the old total, and that is how overflow is
    // detected here.
    if (report.cas_stored_bytes + size < report.cas_stored_bytes) {
      return fail(DbError::corruption("CAS byte count overflowed"));
    }
    report.cas_stored_bytes += size;
  }
  report.cas_blobs = db.blobs.entry_count();

  // The chain page totals of all tables are summed here and later subtracted from the allocated
  // pages to give the orphan count.
  uint64_t chain_pages = 0;
  for (const auto& [name, table] : db.tables) {
    TableReport t;
    t.name = name;
    t.columns = table.columns;
    ZQ_ASSIGN_OR_RETURN(t.live_rows, scan_table_chain(db, name, std::nullopt, nullptr));
    t.row_versions = table.row_versions;
    {
      // The guard is held only around the summary walk and is released before the next table.
      ExclusiveUse use(db.storage_guard, "database storage");
      ZQ_TRY(summarize_chain(db.cache, table, t));
    }
    chain_pages = saturating_add(chain_pages, t.pages);
    for (const auto& [column, index] : table.column_indexes) {
      // Fields are positional: pair_count() fills entries, entries().size() fills distinct_keys,
      // and the encoded index length fills encoded_bytes.
      t.indexes.push_back(IndexReport{column, index.pair_count(), index.entries().size(),
                                      encode_index_entries(index).size()});
    }
    report.tables.push_back(std::move(t));
  }

  // The starting version is at least 1, and at least 8 when retrieval indexes exist, before the
  // tables are considered. For example, db.format_version 0 with one retrieval index starts at 8.
  uint16_t start = std::max<uint16_t>(db.format_version, 1);
  if (!db.retrieval_indexes.empty()) start = std::max<uint16_t>(start, 8);
  report.format_version = compute_table_format_version(db.tables, start);
  report.retrieval_indexes = retrieval_hooks().collect_statuses(db);
  report.current_transaction = db.clock;
  report.writable = !db.read_only();
  report.page_size = kPageSize;
  // The byte total saturates at the maximum instead of overflowing the multiplication.
  report.allocated_page_bytes =
      report.allocated_pages > std::numeric_limits<uint64_t>::max() / kPageSize
          ? std::numeric_limits<uint64_t>::max()
          : report.allocated_pages * kPageSize;
  // Orphaned pages are the allocated pages not found in any table chain, floored at 0. For
  // example, 100 allocated with 97 in chains gives 3.
  report.orphaned_pages =
      report.allocated_pages > chain_pages ? report.allocated_pages - chain_pages : 0;
  report.capacity_pages = db.cache.capacity_pages();
  report.resident_pages = db.cache.resident_pages();
  return report;
}

std::string serialize_inspect_report(const InspectReport& r) {
  // The initial buffer estimate grows with the number of tables: with 4 tables it is 512 + 1024 =
  // 1536.
  JsonWriter out(512 + 256 * r.tables.size());
  out.begin_object();
  out.key("format_version");
  out.write_u64(r.format_version);
  out.key("current_transaction");
  out.write_u64(r.current_transaction);
  out.key("storage_mode");
  out.write_string(r.storage_mode);
  out.key("writable");
  out.write_bool(r.writable);
  out.key("page_size");
  out.write_u64(r.page_size);
  out.key("allocated_pages");
  out.write_u64(r.allocated_pages);
  out.key("allocated_page_bytes");
  out.write_u64(r.allocated_page_bytes);
  out.key("orphaned_pages");
  out.write_u64(r.orphaned_pages);
  out.key("buffer_pool");
  out.begin_object();
  out.key("capacity_pages");
  out.write_u64(r.capacity_pages);
  out.key("resident_pages");
  out.write_u64(r.resident_pages);
  out.end_object();
  out.key("cas");
  out.begin_object();
  out.key("blobs");
  out.write_u64(r.cas_blobs);
  out.key("stored_bytes");
  out.write_u64(r.cas_stored_bytes);
  out.end_object();
  out.key("tables");
  out.begin_array();
  for (const TableReport& t : r.tables) {
    out.begin_object();
    out.key("name");
    out.write_string(t.name);
    out.key("columns");
    out.begin_array();
    for (const std::string& c : t.columns) out.write_string(c);
    out.end_array();
    out.key("live_rows");
    out.write_u64(t.live_rows);
    out.key("row_versions");
    out.write_u64(t.row_versions);
    out.key("pages");
    out.write_u64(t.pages);
    out.key("used_page_bytes");
    out.write_u64(t.used_page_bytes);
    out.key("free_page_bytes");
    out.write_u64(t.free_page_bytes);
    out.key("compression");
    out.begin_object();
    out.key("codec");
    out.write_string(t.codec);
    out.key("compressed_pages");
    out.write_u64(t.compressed_pages);
    out.key("saved_bytes");
    out.write_u64(t.saved_bytes);
    out.end_object();
    out.key("indexes");
    out.begin_array();
    for (const IndexReport& i : t.indexes) {
      out.begin_object();
      out.key("column");
      out.write_string(i.column);
      out.key("entries");
      out.write_u64(i.entries);
      out.key("distinct_keys");
      out.write_u64(i.distinct_keys);
      out.key("encoded_bytes");
      out.write_u64(i.encoded_bytes);
      out.end_object();
    }
    out.end_array();
    out.end_object();
  }
  out.end_array();
  out.key("retrieval_indexes");
  out.begin_array();
  // Each status is appended to the same writer inside the array.
  for (const RetrievalIndexStatus& s : r.retrieval_indexes)
    write_retrieval_index_status_json(s, out);
  out.end_array();
  out.end_object();
  return out.take();
}

}  // namespace zq
