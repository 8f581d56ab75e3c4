// The storage status report: one open database described as a JSON object (its mode and format
// version, its pages and blobs, each table's rows, pages, space use, compression and column
// indexes, each persistent retrieval index). It is the answer of the vault's "inspect" request.
//
// Building it walks every table's chain twice (the visible-row count, then the page summaries),
// so it doubles as an integrity check: a chain that fails a check fails the report. It changes
// nothing in the database (pages it loads may stay cached). Every count saturates.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/database.h"
#include "db/persistent_index.h"

namespace zq {

struct IndexReport {
  std::string column;
  uint64_t entries = 0;
  uint64_t distinct_keys = 0;
  uint64_t encoded_bytes = 0;
};

struct TableReport {
  std::string name;
  std::vector<std::string> columns;
  uint64_t live_rows = 0;
  uint64_t row_versions = 0;
  uint64_t pages = 0;
  uint64_t used_page_bytes = 0;
  uint64_t free_page_bytes = 0;
  std::string codec;  // "row-slotted", "columnar-packed" or "row+columnar-packed"
  uint64_t compressed_pages = 0;
  uint64_t saved_bytes = 0;
  std::vector<IndexReport> indexes;
};

struct InspectReport {
  uint16_t format_version = 1;
  uint64_t current_transaction = 0;
  std::string storage_mode;
  bool writable = false;
  uint64_t page_size = 0;
  uint64_t allocated_pages = 0;
  uint64_t allocated_page_bytes = 0;
  uint64_t orphaned_pages = 0;
  uint64_t capacity_pages = 0;
  uint64_t resident_pages = 0;
  uint64_t cas_blobs = 0;
  uint64_t cas_stored_bytes = 0;
  std::vector<TableReport> tables;
  std::vector<RetrievalIndexStatus> retrieval_indexes;
};

// Failures: Corruption "CAS byte count overflowed"; scan_table_chain's errors; the summary walk's
// Corruption ("page chain longer than total page count (cycle?)", "table tail page links to
// another page", "manifest declares {} cold page(s), page chain contains {}", "table compaction
// cursor is outside its page chain", "table page chain does not reach its declared tail"); page
// load and summary errors.
Result<InspectReport> build_inspect_report(Database& db);

// Compact JSON, keys in this order: format_version, current_transaction, storage_mode, writable,
// page_size, allocated_pages, allocated_page_bytes, orphaned_pages, buffer_pool {capacity_pages,
// resident_pages}, cas {blobs, stored_bytes}, tables [{name, columns, live_rows, row_versions,
// pages, used_page_bytes, free_page_bytes, compression {codec, compressed_pages, saved_bytes},
// indexes [{column, entries, distinct_keys, encoded_bytes}]}], retrieval_indexes [...].
std::string serialize_inspect_report(const InspectReport& report);

}  // namespace zq
