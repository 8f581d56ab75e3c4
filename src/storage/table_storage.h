// TableStorage: the stored state of one table (its page chain, its columns, its working copy of
// the tail page, its version count and its column indexes), and the storage steps every row write
// and every addressed row read go through.
//
// A table's rows live in a singly linked chain of row pages (and, in databases that carry them,
// cold pages). Every stored row is a version with a RowEnvelope in front; nothing is ever
// removed from a chain and a version changes in place only by getting its ended stamp. The tail
// page of a writable table is kept outside the page cache as `cached_tail`: appends change only
// that copy, so an append costs no cache lookup; a full tail is linked to a new page and handed
// to the cache, and a publish hands the cache a copy of it.
//
// Owns its pages' working copy, its column indexes and the page-ownership set (in a cell of its
// own with an exclusive-use check, since it is filled while the table is otherwise only read).
// Never applies visibility (callers do), never advances the clock (the database does), and
// never drops its tail before the cache holds the page that replaces it in the chain.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/movable_flag.h"
#include "storage/blob_store.h"
#include "storage/column_index.h"
#include "storage/page.h"
#include "storage/page_cache.h"
#include "storage/record.h"
#include "storage/row_page.h"
#include "storage/stamp_summary.h"
#include "storage/value.h"

namespace zq {

// The page ids of a table's chain, built once by a walk and then kept current by appends.
class PageOwnership {
 public:
  PageOwnership() = default;
  PageOwnership(PageOwnership&&) = default;
  PageOwnership& operator=(PageOwnership&&) = default;

  bool built() const { return pages_.has_value(); }
  // REQUIRES: built().
  bool contains(uint64_t page_id) const { return pages_->contains(page_id); }
  const std::optional<std::set<uint64_t>>& pages() const { return pages_; }

  // Adds a page when the set is built; nothing otherwise.
  void add_if_built(uint64_t page_id) {
    if (pages_) pages_->insert(page_id);
  }
  void set(std::set<uint64_t> pages) { pages_ = std::move(pages); }
  void reset() { pages_.reset(); }

  ExclusiveFlag& guard() const { return guard_; }

 private:
  std::optional<std::set<uint64_t>> pages_;
  mutable MovableExclusiveFlag guard_;
};

struct TableStorage {
  std::optional<uint64_t> first_page;
  std::optional<uint64_t> tail_id;  // present exactly when first_page is
  // A page that must lie on the chain; loaded from the catalog and checked, never moved.
  std::optional<uint64_t> compaction_cursor;
  std::vector<std::string> columns;  // declared order; the field count of every record
  // The newest image of page tail_id; always a row page. Absent on a read-only database.
  std::unique_ptr<Page> cached_tail;
  uint64_t row_versions = 0;  // envelopes in the chain, ended ones included
  uint64_t cold_pages = 0;    // cold pages the chain must contain
  mutable PageOwnership page_ownership;
  // Filled by COUNT(*) and the ID-column read (which hold the storage guard), kept current by
  // appends and end stamps.
  mutable StampSummary stamp_summary;
  std::map<std::string, ColumnIndex> column_indexes;  // by column name, bytewise
};

// The largest stored record (envelope included) a row page takes.
inline constexpr uint64_t kMaxStoredRecordBytes = kMaxRecordSize;

// The storage part of an append: encodes the record (texts and blobs over 16 bytes go to the blob
// store), refuses one over 4064 bytes with Schema "record of {} bytes exceeds page capacity
// ({})", inserts it into the tail (a new first page when the table has none; a full tail is
// linked to a new page which becomes the tail), counts the version and adds its values to the
// table's column indexes. Returns the new version's address.
// REQUIRES: the values passed check_record_fits_page; the page store is writable; a table with
// a tail has its cached_tail.
Result<RowAddress> append_row_version(PageCache& cache, BlobStore& blobs, TableStorage& table,
                                      std::vector<Value> values, uint64_t stamp);

// Stamps the ended field of the version at `address` after proving its page is on the chain:
// Corruption "record address {} points outside its table page chain" otherwise. A row page is
// stamped on a copy that replaces the cached page only when the stamp succeeded; a cold page in
// place.
Status end_row_version(PageCache& cache, TableStorage& table, RowAddress address, uint64_t stamp);

// The version at `address` (from cached_tail when it lies there), visible or not. Corruption
// "record field count does not match table columns" when the record does not fit the schema.
// `mask` and `unread_bytes` as for decode_row_record_into; a version of a cold page is decoded
// whole (`unread_bytes` 0).
Result<RowVersion> read_row_version(PageCache& cache, const TableStorage& table,
                                    const BlobStore& blobs, RowAddress address, FieldMask mask = {},
                                    uint64_t* unread_bytes = nullptr);

// The two halves of read_row_version for a reader that holds the page already (one page visit
// for several addresses on it): the version in `slot` of the cached tail, or of a page as the
// cache holds it, with read_row_version's checks and errors. The values go into `values`,
// whose buffers are reused; on failure it holds nothing of the row.
Status read_tail_row_into(const TableStorage& table, const BlobStore& blobs, uint32_t slot,
                          RowEnvelope& envelope, std::vector<Value>& values, FieldMask mask = {},
                          uint64_t* unread_bytes = nullptr);
Status read_page_row_into(PageView page, const TableStorage& table, const BlobStore& blobs,
                          uint32_t slot, RowEnvelope& envelope, std::vector<Value>& values,
                          FieldMask mask = {}, uint64_t* unread_bytes = nullptr);

// Fills page_ownership by one walk of the chain when it is absent, checking the chain on the
// way (cycles, ids beyond the store, a tail with a next link, the declared tail, cold-page count
// and compaction cursor). A failed walk leaves the set absent.
Status build_page_ownership_set(PageCache& cache, const TableStorage& table);

// The record in slot `slot` of a cached tail page, bounds-checked as the chain walks do:
// Corruption "row record out of page bounds", or BufferTooSmall {24, length}.
Result<std::span<const uint8_t>> cached_tail_record(const Page& tail, uint32_t slot);

}  // namespace zq
