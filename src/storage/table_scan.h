// The chain walk: every full read of a table follows its page chain from `first_page` along the
// next links and proves on the way that the chain agrees with what the catalog declares (where
// it ends, how many cold pages and how many row versions it holds). The walk is written once
// here; the scans of the engine are row actions on top of it:
//
//   | walk                 | callers (row action)                                           |
//   | walk_table_envelopes | scan_table_chain: count the versions visible at a snapshot     |
//   |                      | (count_visible_envelopes when no budget charges each version)  |
//   | walk_table_pages     | the row scans of SELECT without a budget (filtered_scan.h,     |
//   |                      | handed whole row pages), and walk_table_chain                  |
//   | walk_table_chain     | catalog load (rebuild column indexes), match collection for    |
//   |                      | UPDATE and DELETE, budgeted SELECT row scans, grouped          |
//   |                      | aggregation (accumulate_group_row), CREATE INDEX, and          |
//   |                      | load_visible_table_rows for a retrieval index build            |
//
// The walk keeps no set of visited pages: a cycle is caught by the step bound (page count + 1),
// so it uses constant memory besides what its action keeps. It reads the tail from cached_tail
// without the cache; every other page is visited through the cache (and becomes the most
// recently used, except in the plain count, which leaves the recency order alone). It writes
// nothing, never applies visibility and charges no budget: its callers' row actions do. A row
// action must not use the page cache; its first error ends the walk and is returned unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "base/function_ref.h"
#include "storage/blob_store.h"
#include "storage/page.h"
#include "storage/page_cache.h"
#include "storage/record.h"
#include "storage/row_page.h"
#include "storage/table_storage.h"
#include "storage/value.h"

namespace zq {

// One decoded stored version: its address, its envelope and its values (one per column). The
// values belong to the walk, which reuses the list for the next version; an action may move
// them out.
using DecodedRowAction = FunctionRef<Status(RowAddress, const RowEnvelope&, std::vector<Value>&)>;
// One stored version, values not decoded.
using EnvelopeRowAction = FunctionRef<Status(RowAddress, const RowEnvelope&)>;

// One row page of the chain as walk_table_pages hands it over: the cached tail or a page in the
// cache, its records read with the checks the decoding walk makes.
class ChainRowPage {
 public:
  // A page in the cache.
  ChainRowPage(uint64_t id, PageView bytes) : id_(id), bytes_(bytes) {}
  // The cached tail.
  ChainRowPage(uint64_t id, const Page& cached_tail)
      : id_(id), bytes_(cached_tail), cached_tail_(&cached_tail) {}

  uint64_t id() const { return id_; }
  uint16_t slot_count() const { return load_u16(bytes_.data() + kRowPageSlotCountOffset); }
  // The checksum field as the page holds it (a page in the cache may hold a stale or zero one).
  uint32_t checksum_field() const { return load_u32(bytes_.data() + kChecksumOffset); }
  // The table's working copy of its tail, which appends and stamps change in place.
  bool is_cached_tail() const { return cached_tail_ != nullptr; }
  RowAddress address(uint32_t slot) const {
    return make_row_address(id_, static_cast<uint16_t>(slot));
  }
  // The stored record of `slot` (envelope, then body): the slot's bounds errors, then
  // BufferTooSmall {24, length} for a record shorter than its envelope.
  // REQUIRES: slot < slot_count().
  Result<std::span<const uint8_t>> record(uint32_t slot) const {
    if (cached_tail_ != nullptr) return cached_tail_record(*cached_tail_, slot);
    ZQ_ASSIGN_OR_RETURN(const std::span<const uint8_t> record, read_slot_record(bytes_, slot));
    if (record.size() < kRowEnvelopeSize) {
      return fail(DbError::buffer_too_small(kRowEnvelopeSize, record.size()));
    }
    return record;
  }

 private:
  uint64_t id_;
  PageView bytes_;
  const Page* cached_tail_ = nullptr;
};

// The decoding walk's step for one record from ChainRowPage::record: its body decoded into
// `values` (see decode_row_record_into for `mask` and `unread_bytes`), then Corruption "record
// field count does not match table columns" when the field count is not the table's column
// count.
Status decode_chain_record(std::span<const uint8_t> record, const TableStorage& table,
                           const BlobStore& blobs, std::vector<Value>& values, FieldMask mask,
                           uint64_t* unread_bytes = nullptr);

// The chain walk page by page: every row page is handed whole to `row_page`, which reads its
// records itself (ChainRowPage::record, decode_chain_record) and returns the first error of
// that page; every cold page is decoded whole and its versions handed one by one to
// `cold_row`, as walk_table_chain does. The chain and end checks are walk_table_chain's, with
// each row page counted by its slot count.
using RowPageAction = FunctionRef<Status(const ChainRowPage&)>;
Status walk_table_pages(PageCache& cache, const TableStorage& table, RowPageAction row_page,
                        DecodedRowAction cold_row);

// The decoding walk. Per version, in chain order (page order, then slot or row order): the
// record is read and decoded (long texts and blobs from the blob store), its field count checked
// against the table's columns, and the action run. After the last page: the cold-page count,
// the declared tail and the version count are checked, in that order, each with its Corruption.
// With a `mask`, the fields it marks zero are stepped over and handed to the action as Null
// (see decode_row_record_into); cold pages are always decoded whole. With `unread_bytes`, it is
// set before each action to the byte lengths of the texts and blobs stepped over in that
// version (0 for a version of a cold page).
Status walk_table_chain(PageCache& cache, const TableStorage& table, const BlobStore& blobs,
                        DecodedRowAction action, FieldMask mask = {},
                        uint64_t* unread_bytes = nullptr);

// The envelope-only walk (COUNT(*), the status report): the same chain and end checks without
// decoding any value or fetching any blob.
Status walk_table_envelopes(PageCache& cache, const TableStorage& table, EnvelopeRowAction action);

// The number of stored versions visible at `snapshot`. It follows the chain as the envelope-only
// walk does, reading every page through the cache's peek_page (a page not yet verified is read
// from the store and checksum-verified as any load does; nothing becomes most recently used)
// and making the same chain and end checks with the same errors: the step bound, page types,
// the cold-page count, the tail and its missing onward link, and the version count against the
// catalog (each row page counts its slot count). A row page whose stamp summary entry matches
// its slot count and checksum field and settles the snapshot is answered from the entry; its
// slot array and records are then not read again (they were checked when the entry was made
// from these bytes, and appends and end stamps keep it current). Every other row page, and
// every cold page, is read envelope by envelope with the walk's checks.
// REQUIRES: the caller holds the storage guard (the walk fills table.stamp_summary).
Result<uint64_t> count_visible_envelopes(PageCache& cache, const TableStorage& table,
                                         uint64_t snapshot);

}  // namespace zq
