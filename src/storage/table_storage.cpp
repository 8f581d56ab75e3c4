/*
 * Performs the storage side of one table's row writes and addressed reads. An append encodes a
 * record into the cached tail and, when the tail is full, links it to a new page and hands it to
 * the cache. An end stamp writes a version's ended field on the cached tail, on a copy of a cached
 * row page, or in place on a cold page. A read decodes one slot, from cached_tail when the address
 * lies on the tail and from the cache otherwise. Appends and row-page stamps keep the stamp
 * summary current. end_row_version first builds the page-ownership set by one checked walk of the
 * chain, and only then accepts an address.
 */
#include "storage/table_storage.h"

#include <algorithm>
#include <string>

#include "base/endian.h"
#include "base/fault.h"
#include "storage/columnar.h"
#include "storage/row_page.h"

namespace zq {
namespace {

// Where a columnar page keeps the ended stamp of row s: 38 + 24 s.
constexpr size_t kColdEndedOffset = kColumnarEnvelopesOffset + kEnvelopeEndedOffset;
// Byte offsets of the next-page link in a row page and in a columnar page. link_at reads a u64 at
// whichever offset it is given, so the page type must be known before a link is read.
constexpr size_t kRowPageNextOffset = 13;
constexpr size_t kColdPageNextOffset = 11;

// Raised when a columnar page is met, stamped or read while the table declares zero cold pages.
DbError undeclared_cold_page() {
  return DbError::corruption("table contains an undeclared cold page");
}

DbError field_count_mismatch() {
  return DbError::corruption("record field count does not match table columns");
}

// kNoNextPage marks the end of the chain and becomes nullopt, which ends the `while (current)`
// loop of the ownership walk.
std::optional<uint64_t> link_at(PageView page, size_t offset) {
  const uint64_t next = load_u64(page.data() + offset);
  if (next == kNoNextPage) return std::nullopt;
  return next;
}

// The checksum field as it stands (a page in the cache may hold a stale or zero one).
uint32_t checksum_field(PageView page) {
  return load_u32(page.data() + kChecksumOffset);
}

// Inserts the values of a new version into every column index of the table, moving each key in
// (a column has at most one index, so no value is wanted twice). Indexes are few and columns
// are found by a short linear search, with no ordered-map lookup per column.
void add_to_column_indexes(TableStorage& table, std::vector<Value>& values, RowAddress address) {
  // A name in column_indexes that is not among the table's columns is skipped. The value is moved
  // out, so an indexed column's entry in `values` is left moved-from. append_row_version calls
  // this last, after the record is already encoded.
  for (auto& [column, index] : table.column_indexes) {
    const auto at = std::find(table.columns.begin(), table.columns.end(), column);
    if (at == table.columns.end()) continue;
    insert_index_entry(index, std::move(values[static_cast<size_t>(at - table.columns.begin())]),
                       address);
  }
}

// A record that does not fit the tail: a new page t takes it, the old tail is linked to t and
// handed to the cache, and only then does t replace the old tail in the table. A failure at any
// step leaves the table as it was (an allocated id may stay unused). The new page is built on
// the stack and copied into the tail's buffer, so a bulk load allocates no page of its own.
Result<RowAddress> append_to_new_tail(PageCache& cache, TableStorage& table,
                                      std::span<const uint8_t> record) {
  // The id is allocated before anything else. If building or inserting fails afterward, the table
  // is unchanged and only the id goes unused.
  ZQ_ASSIGN_OR_RETURN(const uint64_t next_id, cache.allocate_page_id());
  Page filled = create_row_page(next_id);
  // A record that passed append_row_version's size check is expected to fit an empty page. Any
  // error returns here, before the old tail is touched.
  ZQ_ASSIGN_OR_RETURN(const uint16_t slot, insert_row_slot(filled, record));

  // The link is set on a copy. If put_finished_page fails, cached_tail still has no next link, and
  // the chain still ends at the declared tail.
  Page linked = *table.cached_tail;
  set_next_page_link(linked, next_id);
  ZQ_TRY(cache.put_finished_page(*table.tail_id, linked));

  // Relinking changes the old tail's bytes, so its summary entry is given the new checksum field.
  // The new page gets an entry of its own, and the caller then notes the appended row on it.
  table.stamp_summary.note_relink(*table.tail_id, checksum_field(linked));
  table.stamp_summary.start_page(next_id, checksum_field(filled));
  *table.cached_tail = filled;
  table.tail_id = next_id;
  // Keeps a built ownership set current, so a later end stamp on this page is accepted without a
  // new walk.
  table.page_ownership.add_if_built(next_id);
  return make_row_address(next_id, slot);
}

// The ended stamp a row page's slot holds, when its record can be read.
std::optional<uint64_t> ended_stamp_of(PageView page, uint32_t slot) {
  // A slot error, or a record shorter than the envelope, gives nullopt. note_end_stamp then
  // forgets the page's summary entry instead of guessing the old stamp.
  Result<std::span<const uint8_t>> record = read_slot_record(page, slot);
  if (!record || record->size() < kRowEnvelopeSize) return std::nullopt;
  return decode_row_envelope(record->data()).ended;
}

// Brings the page's stamp summary up to date with a stamp just written; a stamp whose
// predecessor could not be read drops the page's entry.
void note_end_stamp(StampSummary& summary, uint64_t page_id, std::optional<uint64_t> before,
                    uint64_t stamp) {
  if (before) {
    summary.note_end(page_id, *before, stamp);
  } else {
    summary.forget(page_id);
  }
}

// The stamp is written to a full copy of the cached page and copied back only on success, so a
// failed header check or stamp leaves the cached bytes as they were. The old ended stamp is read
// first, so the summary gets both the old and the new stamp.
Status stamp_row_page_copy(CachedPage& page, const TableStorage& table, uint32_t slot,
                           uint64_t stamp) {
  Page copy;
  std::copy(page.bytes().begin(), page.bytes().end(), copy.begin());
  ZQ_TRY(check_row_page_header(copy));
  const std::optional<uint64_t> before = ended_stamp_of(copy, slot);
  ZQ_TRY(stamp_row_envelope(copy, slot, stamp));
  PageSpan cached = page.mutable_bytes();
  std::copy(copy.begin(), copy.end(), cached.begin());
  note_end_stamp(table.stamp_summary, page.id(), before, stamp);
  return ok();
}

// Checks the columnar header and the row-count bound before writing, so an out-of-range slot
// writes nothing. The stamp then goes straight into the cached bytes: slot 2 writes at 38 + 24·2 =
// 86. No stamp summary is updated here.
Status stamp_cold_page(CachedPage& page, const TableStorage& table, uint32_t slot, uint64_t stamp) {
  if (table.cold_pages == 0) return fail(undeclared_cold_page());
  ZQ_ASSIGN_OR_RETURN(const ColumnarHeader header, check_columnar_header(page.bytes()));
  if (slot >= header.row_count) return fail(DbError::out_of_bounds(slot, header.row_count));
  store_u64(page.mutable_bytes().data() + kColdEndedOffset + kRowEnvelopeSize * slot, stamp);
  return ok();
}

}  // namespace

Result<RowAddress> append_row_version(PageCache& cache, BlobStore& blobs, TableStorage& table,
                                      std::vector<Value> values, uint64_t stamp) {
  ZQ_INVARIANT(!table.tail_id || table.cached_tail,
               "a table with a tail page on a writable database keeps its cached tail");
  const RowEnvelope envelope{stamp, 0, 0};
  // One encoding buffer per thread, reused by every append: a row costs no allocation here.
  thread_local std::vector<uint8_t> record;
  // The size limit is checked on the encoded record, because texts and blobs are encoded before
  // its length is known.
  ZQ_TRY(encode_row_record_into(record, envelope, values, blobs));
  if (record.size() > kMaxStoredRecordBytes) {
    return fail(DbError::schema("record of " + std::to_string(record.size()) +
                                " bytes exceeds page capacity (" +
                                std::to_string(kMaxStoredRecordBytes) + ")"));
  }

  // Because tail_id implies cached_tail and tail_id is present exactly when first_page is, this
  // branch runs for a table with no pages. The new page becomes both the first page and the tail.
  if (!table.cached_tail) {
    ZQ_ASSIGN_OR_RETURN(const uint64_t first_id, cache.allocate_page_id());
    table.cached_tail = std::make_unique<Page>(create_row_page(first_id));
    table.stamp_summary.start_page(first_id, checksum_field(*table.cached_tail));
    table.tail_id = first_id;
    table.page_ownership.add_if_built(first_id);
    if (!table.first_page) table.first_page = first_id;
  }

  RowAddress address = 0;
  // PageFull is the only insert error that rolls to a new tail; any other error is returned with
  // the table unchanged. The summary is noted with the tail's checksum field as it stands after
  // the insert.
  Result<uint16_t> slot = insert_row_slot(*table.cached_tail, record);
  if (slot) {
    address = make_row_address(*table.tail_id, *slot);
    table.stamp_summary.note_append(*table.tail_id, stamp, checksum_field(*table.cached_tail));
  } else if (slot.error().is(ErrorKind::PageFull)) {
    ZQ_ASSIGN_OR_RETURN(address, append_to_new_tail(cache, table, record));
    // tail_id and cached_tail now name the new page, so the append is noted on that page.
    table.stamp_summary.note_append(*table.tail_id, stamp, checksum_field(*table.cached_tail));
  } else {
    return fail(std::move(slot).error());
  }

  // The version is counted only after the record is stored, so a failed append leaves row_versions
  // matching the chain.
  table.row_versions += 1;
  add_to_column_indexes(table, values, address);
  return address;
}

Status end_row_version(PageCache& cache, TableStorage& table, RowAddress address, uint64_t stamp) {
  // The ownership set is built by one chain walk on first use and reused afterward. A failed walk
  // is returned before anything is stamped.
  ZQ_TRY(build_page_ownership_set(cache, table));
  const uint64_t page_id = row_address_page(address);
  const uint32_t slot = row_address_slot(address);
  {
    // The set is read under the same exclusive-use check that the build takes.
    ExclusiveUse use(table.page_ownership.guard(), "table page ownership");
    if (!table.page_ownership.contains(page_id)) {
      return fail(DbError::corruption("record address " + std::to_string(address) +
                                      " points outside its table page chain"));
    }
  }
  // The tail's newest image is cached_tail, so the tail is stamped there and not through the
  // cache.
  if (table.tail_id == page_id && table.cached_tail) {
    const std::optional<uint64_t> before = ended_stamp_of(*table.cached_tail, slot);
    ZQ_TRY(stamp_row_envelope(*table.cached_tail, slot, stamp));
    note_end_stamp(table.stamp_summary, page_id, before, stamp);
    return ok();
  }
  // Every other page is stamped inside the cache, chosen by page type; any type other than row or
  // columnar is an error.
  return cache.with_page(page_id, [&](CachedPage& page) -> Status {
    const uint8_t type = page.bytes()[kPageTypeOffset];
    if (type == kRowPageType) return stamp_row_page_copy(page, table, slot, stamp);
    if (type == kColumnarPageType) return stamp_cold_page(page, table, slot, stamp);
    return fail(DbError::invalid_page_type(type));
  });
}

Result<RowVersion> read_row_version(PageCache& cache, const TableStorage& table,
                                    const BlobStore& blobs, RowAddress address, FieldMask mask,
                                    uint64_t* unread_bytes) {
  const uint64_t page_id = row_address_page(address);
  const uint32_t slot = row_address_slot(address);
  RowVersion version;
  if (table.tail_id == page_id && table.cached_tail) {
    ZQ_TRY(read_tail_row_into(table, blobs, slot, version.envelope, version.values, mask,
                              unread_bytes));
  } else {
    ZQ_TRY(cache.with_page(page_id, [&](CachedPage& page) -> Status {
      return read_page_row_into(page.bytes(), table, blobs, slot, version.envelope, version.values,
                                mask, unread_bytes);
    }));
  }
  return version;
}

namespace {

// A row page's stored record: the envelope, then the body decoded into `values`.
Status decode_stored_record_into(std::span<const uint8_t> record, const BlobStore& blobs,
                                 RowEnvelope& envelope, std::vector<Value>& values, FieldMask mask,
                                 uint64_t* unread_bytes) {
  // When the record is too short for an envelope, `values` is cleared, so a failed read leaves
  // nothing of the row.
  if (record.size() < kRowEnvelopeSize) {
    values.clear();
    return fail(DbError::buffer_too_small(kRowEnvelopeSize, record.size()));
  }
  envelope = decode_row_envelope(record.data());
  return decode_row_record_into(record.subspan(kRowEnvelopeSize), blobs, values, mask,
                                unread_bytes);
}

// A mismatch clears `values`, so the caller never sees a partial or misaligned row.
Status check_row_width(const TableStorage& table, std::vector<Value>& values) {
  if (values.size() == table.columns.size()) return ok();
  values.clear();
  return fail(field_count_mismatch());
}

}  // namespace

Status read_tail_row_into(const TableStorage& table, const BlobStore& blobs, uint32_t slot,
                          RowEnvelope& envelope, std::vector<Value>& values, FieldMask mask,
                          uint64_t* unread_bytes) {
  // cached_tail is dereferenced unchecked. read_row_version reaches this only after checking that
  // the tail is present.
  Result<std::span<const uint8_t>> record = cached_tail_record(*table.cached_tail, slot);
  if (!record) {
    values.clear();
    return fail(std::move(record).error());
  }
  ZQ_TRY(decode_stored_record_into(*record, blobs, envelope, values, mask, unread_bytes));
  return check_row_width(table, values);
}

Status read_page_row_into(PageView page, const TableStorage& table, const BlobStore& blobs,
                          uint32_t slot, RowEnvelope& envelope, std::vector<Value>& values,
                          FieldMask mask, uint64_t* unread_bytes) {
  // A row page reads one slot record. A columnar page decodes its row whole, so `mask` is not
  // applied and unread_bytes is set to 0.
  const uint8_t type = page[kPageTypeOffset];
  if (type == kRowPageType) {
    Result<std::span<const uint8_t>> record = read_slot_record(page, slot);
    if (!record) {
      values.clear();
      return fail(std::move(record).error());
    }
    ZQ_TRY(decode_stored_record_into(*record, blobs, envelope, values, mask, unread_bytes));
    return check_row_width(table, values);
  }
  // Cleared before the cold-page path, so every failure below leaves `values` empty.
  values.clear();
  if (unread_bytes != nullptr) *unread_bytes = 0;
  if (type == kColumnarPageType) {
    if (table.cold_pages == 0) return fail(undeclared_cold_page());
    ZQ_ASSIGN_OR_RETURN(RowVersion cold, read_cold_row(page, slot));
    envelope = cold.envelope;
    values = std::move(cold.values);
    return check_row_width(table, values);
  }
  return fail(DbError::invalid_page_type(type));
}

Status build_page_ownership_set(PageCache& cache, const TableStorage& table) {
  ExclusiveUse use(table.page_ownership.guard(), "table page ownership");
  if (table.page_ownership.built()) return ok();

  const uint64_t total = cache.store().count_pages();
  // total + 1 would wrap to 0 at UINT64_MAX, so the bound saturates there. For example, 10 pages
  // in the store allow 11 steps.
  const uint64_t max_steps = total == UINT64_MAX ? UINT64_MAX : total + 1;
  std::set<uint64_t> visited;
  uint64_t cold = 0;
  uint64_t steps = 0;
  // With no compaction cursor there is nothing to find; otherwise the walk must pass the cursor's
  // page.
  bool cursor_met = !table.compaction_cursor.has_value();

  std::optional<uint64_t> current = table.first_page;
  while (current) {
    const uint64_t p = *current;
    if (++steps > max_steps) {
      return fail(DbError::corruption("page chain longer than total page count (cycle?)"));
    }
    // An id at or past the store's page count cannot exist, and it is refused before the cache is
    // asked to load it.
    if (p >= total) {
      return fail(DbError::corruption("table page " + std::to_string(p) + " is outside the " +
                                      std::to_string(total) + "-page backend"));
    }
    // The visited set catches a cycle at its first repeated id, and it later becomes the ownership
    // set itself.
    if (!visited.insert(p).second) return fail(DbError::corruption("cyclic table page chain"));
    if (table.compaction_cursor == p) cursor_met = true;

    std::optional<uint64_t> next;
    // The tail is read from cached_tail, its newest image. Being a row page, it never adds to the
    // cold count.
    if (table.tail_id == p && table.cached_tail) {
      ZQ_INVARIANT((*table.cached_tail)[kPageTypeOffset] == kRowPageType,
                   "a cached tail is a row page");
      next = link_at(*table.cached_tail, kRowPageNextOffset);
    } else {
      struct Step {
        std::optional<uint64_t> next;
        bool cold = false;
      };
      // Only row and columnar pages may lie on a chain. A columnar header is checked before its
      // link is trusted.
      ZQ_ASSIGN_OR_RETURN(const Step step, cache.with_page(p, [](CachedPage& page) -> Result<Step> {
        const uint8_t type = page.bytes()[kPageTypeOffset];
        if (type == kRowPageType) return Step{link_at(page.bytes(), kRowPageNextOffset), false};
        if (type == kColumnarPageType) {
          ZQ_TRY(check_columnar_header(page.bytes()));
          return Step{link_at(page.bytes(), kColdPageNextOffset), true};
        }
        return fail(DbError::invalid_page_type(type));
      }));
      next = step.next;
      // An excess of cold pages fails as soon as it is seen; a shortfall is only known, and
      // checked, after the walk.
      if (step.cold && ++cold > table.cold_pages) {
        return fail(
            DbError::corruption("page chain contains more cold pages than the manifest declares"));
      }
    }
    // The declared tail must end the chain, so a next link there means the chain and the catalog
    // disagree.
    if (table.tail_id == p && next) {
      return fail(DbError::corruption("table tail page links to another page"));
    }
    current = next;
  }

  if (table.tail_id && !visited.contains(*table.tail_id)) {
    return fail(DbError::corruption("table page chain does not reach its declared tail"));
  }
  if (cold != table.cold_pages) {
    return fail(DbError::corruption("manifest declares " + std::to_string(table.cold_pages) +
                                    " cold page(s), page chain contains " + std::to_string(cold)));
  }
  if (!cursor_met) {
    return fail(DbError::corruption("table compaction cursor is outside its page chain"));
  }
  // The set is stored only after every check passes, so a failed walk leaves it absent and the
  // next call walks again.
  table.page_ownership.set(std::move(visited));
  return ok();
}

// Reads slot `slot` of the cached tail as the chain walks do: the slot's bounds, then the
// envelope length.
Result<std::span<const uint8_t>> cached_tail_record(const Page& tail, uint32_t slot) {
  ZQ_ASSIGN_OR_RETURN(const RowSlot entry, read_row_slot(tail, slot));
  // The offset is widened to size_t before the add, so offset + length is compared with the page
  // size without wrapping.
  if (size_t{entry.offset} + entry.length > kPageSize) {
    return fail(DbError::corruption("row record out of page bounds"));
  }
  if (entry.length < kRowEnvelopeSize) {
    return fail(DbError::buffer_too_small(kRowEnvelopeSize, entry.length));
  }
  return std::span<const uint8_t>(tail.data() + entry.offset, entry.length);
}

}  // namespace zq
