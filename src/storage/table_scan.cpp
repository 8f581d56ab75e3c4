/*
 * Walks a table's page chain from its first page, over row pages and columnar cold pages, handing
 * each row version to a caller's action. walk_chain follows the links, bounds the steps, handles
 * the tail and runs the end checks against the manifest counts. walk_envelopes, walk_table_pages
 * and count_visible_envelopes each supply one visitor for the tail and one for every other page.
 * When the table has a cached tail copy, it is read from memory rather than the cache and ends the
 * walk. count_visible_envelopes also consults and refreshes the table's StampSummary, so row pages
 * that have not changed are answered without reading their envelopes.
 */
#include "storage/table_scan.h"

#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "base/endian.h"
#include "base/saturating.h"
#include "storage/columnar.h"
#include "storage/record.h"
#include "storage/row_page.h"

namespace zq {
namespace {

// Byte offsets of the row page's slot_count and next-link header fields, as laid out in
// row_page.h.
constexpr size_t kSlotCountOffset = 9;
constexpr size_t kRowPageNextOffset = 13;
// The cold-row index is cast to uint16_t for make_row_address, so 65535 is the largest index that
// fits.
constexpr uint64_t kMaxColdRowIndex = 65535;

// Totals from one walk, compared with the manifest at its end; the envelope count saturates at the
// uint64 maximum instead of wrapping.
struct WalkCounters {
  uint64_t envelopes = 0;
  uint64_t cold = 0;

  void count_envelope() {
    if (envelopes != std::numeric_limits<uint64_t>::max()) ++envelopes;
  }
  void count_envelopes(uint64_t n) {
    envelopes = saturating_add(envelopes, n);
  }
};

DbError field_count_mismatch() {
  return DbError::corruption("record field count does not match table columns");
}

DbError tail_links_onward() {
  return DbError::corruption("table tail page links to another page");
}

// An all-ones next field ends the chain here.
std::optional<uint64_t> row_page_next(PageView page) {
  const uint64_t next = load_u64(page.data() + kRowPageNextOffset);
  if (next == kNoNextPage) return std::nullopt;
  return next;
}

// The cold-page checks both visits make before reading a cold page.
Status count_cold_page(const TableStorage& table, WalkCounters& counters) {
  // Any cold page is corruption when the manifest declares none; otherwise the walk fails as soon
  // as the count passes the declared number, before the page is decoded.
  if (table.cold_pages == 0) {
    return fail(DbError::corruption("table contains an undeclared cold page"));
  }
  counters.cold += 1;
  if (counters.cold > table.cold_pages) {
    return fail(
        DbError::corruption("page chain contains more cold pages than the manifest declares"));
  }
  return ok();
}

// The walk shared by both visits: follows the links from first_page with the step bound, hands
// the cached tail to `visit_tail` and every other page to `visit_page` (which returns the page's
// next link), then runs the end checks. A `visit_page` taking a CachedPage visits through
// with_page; one taking (id, bytes) reads through peek_page, leaving the cache as it was.
template <typename VisitTail, typename VisitPage>
Status walk_chain(PageCache& cache, const TableStorage& table, WalkCounters& counters,
                  VisitTail&& visit_tail, VisitPage&& visit_page) {
  const uint64_t total = cache.store().count_pages();
  // Each step visits one page, so more steps than stored pages plus one means a page was
  // revisited. Example: with 3 pages stored, max_steps is 4 and a cycle fails on step 5. A total
  // at the maximum is kept as is instead of overflowing.
  const uint64_t max_steps = total == std::numeric_limits<uint64_t>::max() ? total : total + 1;
  uint64_t steps = 0;
  // With no declared tail there is nothing to reach, so the check after the loop passes.
  bool reached_tail = !table.tail_id.has_value();

  std::optional<uint64_t> current = table.first_page;
  while (current) {
    const uint64_t p = *current;
    if (++steps > max_steps) {
      return fail(DbError::corruption("page chain longer than total page count (cycle?)"));
    }
    // The cached tail copy is visited instead of the stored bytes and ends the walk; it must not
    // link onward.
    if (table.tail_id == p && table.cached_tail) {
      const Page& tail = *table.cached_tail;
      ZQ_TRY(visit_tail(tail));
      if (row_page_next(tail)) return fail(tail_links_onward());
      reached_tail = true;
      break;
    }
    // Chosen at compile time by the visitor's signature: a CachedPage visitor goes through
    // with_page, an (id, bytes) visitor through peek_page.
    Result<std::optional<uint64_t>> visited = [&] {
      if constexpr (std::is_invocable_v<VisitPage, CachedPage&>) {
        return cache.with_page(p, [&](CachedPage& page) { return visit_page(page); });
      } else {
        return cache.peek_page(p, [&](PageView bytes) { return visit_page(p, bytes); });
      }
    }();
    ZQ_ASSIGN_OR_RETURN(const std::optional<uint64_t> next, std::move(visited));
    // A tail with no cached copy is read like any page but must still end the chain.
    if (table.tail_id == p) {
      reached_tail = true;
      if (next) return fail(tail_links_onward());
    }
    current = next;
  }

  // These checks run only after the whole chain was visited; a visitor's failure returns first.
  // Their order decides which message is reported when several counts disagree.
  if (counters.cold != table.cold_pages) {
    return fail(DbError::corruption("manifest declares " + std::to_string(table.cold_pages) +
                                    " cold page(s), page chain contains " +
                                    std::to_string(counters.cold)));
  }
  if (!reached_tail) {
    return fail(DbError::corruption("table page chain does not reach its declared tail"));
  }
  if (counters.envelopes != table.row_versions) {
    return fail(DbError::corruption("manifest declares " + std::to_string(table.row_versions) +
                                    " record version(s), page chain contains " +
                                    std::to_string(counters.envelopes)));
  }
  return ok();
}

// The envelope-only walk with its row action inlined (walk_table_envelopes and the plain count
// share it, so both make the same checks in the same order).
template <typename Action>
Status walk_envelopes(PageCache& cache, const TableStorage& table, Action&& action) {
  WalkCounters counters;

  // The tail's records come through cached_tail_record; each slot is counted before its record is
  // read.
  auto visit_tail = [&](const Page& tail) -> Status {
    const uint16_t slot_count = read_slot_count(tail);
    for (uint32_t s = 0; s < slot_count; ++s) {
      counters.count_envelope();
      ZQ_ASSIGN_OR_RETURN(const std::span<const uint8_t> record, cached_tail_record(tail, s));
      ZQ_TRY(action(make_row_address(*table.tail_id, s), decode_row_envelope(record.data())));
    }
    return ok();
  };

  auto visit_page = [&](CachedPage& page) -> Result<std::optional<uint64_t>> {
    const PageView bytes = page.bytes();
    const uint64_t p = page.id();
    const uint8_t type = bytes[kPageTypeOffset];
    if (type == kRowPageType) {
      // The slot count is read raw; read_slot_record bounds-checks every slot against the page
      // bytes.
      const uint16_t slot_count = load_u16(bytes.data() + kSlotCountOffset);
      for (uint32_t s = 0; s < slot_count; ++s) {
        counters.count_envelope();
        ZQ_ASSIGN_OR_RETURN(const std::span<const uint8_t> record, read_slot_record(bytes, s));
        // A record shorter than an envelope cannot be decoded, so the walk fails instead of
        // reading past it.
        if (record.size() < kRowEnvelopeSize) {
          return fail(DbError::buffer_too_small(kRowEnvelopeSize, record.size()));
        }
        ZQ_TRY(action(make_row_address(p, s), decode_row_envelope(record.data())));
      }
      return row_page_next(bytes);
    }
    if (type == kColumnarPageType) {
      // A cold page is checked against the manifest's cold page count before its envelopes are
      // decoded.
      ZQ_TRY(count_cold_page(table, counters));
      ZQ_ASSIGN_OR_RETURN(const ColumnarEnvelopes cold, read_columnar_envelopes(bytes));
      for (size_t i = 0; i < cold.envelopes.size(); ++i) {
        counters.count_envelope();
        ZQ_TRY(action(make_row_address(p, static_cast<uint16_t>(i)), cold.envelopes[i]));
      }
      return cold.next;
    }
    return fail(DbError::invalid_page_type(type));
  };

  return walk_chain(cache, table, counters, visit_tail, visit_page);
}

}  // namespace

Status decode_chain_record(std::span<const uint8_t> record, const TableStorage& table,
                           const BlobStore& blobs, std::vector<Value>& values, FieldMask mask,
                           uint64_t* unread_bytes) {
  // The envelope prefix is skipped; the fields picked by `mask` are decoded into `values`, and a
  // field count other than the table's column count is corruption.
  ZQ_TRY(
      decode_row_record_into(record.subspan(kRowEnvelopeSize), blobs, values, mask, unread_bytes));
  if (values.size() != table.columns.size()) return fail(field_count_mismatch());
  return ok();
}

// Row pages go whole to `row_page`, which reads their records itself; their slot counts enter the
// envelope total only after the callback succeeds. Cold pages are decoded here and each row goes
// to `cold_row`.
Status walk_table_pages(PageCache& cache, const TableStorage& table, RowPageAction row_page,
                        DecodedRowAction cold_row) {
  WalkCounters counters;

  auto visit_tail = [&](const Page& tail) -> Status {
    const ChainRowPage page(*table.tail_id, tail);
    ZQ_TRY(row_page(page));
    counters.count_envelopes(page.slot_count());
    return ok();
  };

  auto visit_page = [&](CachedPage& cached) -> Result<std::optional<uint64_t>> {
    const PageView bytes = cached.bytes();
    const uint64_t p = cached.id();
    const uint8_t type = bytes[kPageTypeOffset];
    if (type == kRowPageType) {
      const ChainRowPage page(p, bytes);
      ZQ_TRY(row_page(page));
      counters.count_envelopes(page.slot_count());
      return row_page_next(bytes);
    }
    if (type == kColumnarPageType) {
      ZQ_TRY(count_cold_page(table, counters));
      ZQ_ASSIGN_OR_RETURN(DecodedColumnarPage decoded, decode_columnar_page(bytes));
      for (size_t i = 0; i < decoded.rows.size(); ++i) {
        // Every decoded cold row must have the table's column count, and rows past index 65535
        // cannot be given a 16-bit slot.
        if (decoded.rows[i].size() != table.columns.size()) return fail(field_count_mismatch());
        if (i > kMaxColdRowIndex) return fail(DbError::corruption("cold-page slot overflow"));
        counters.count_envelope();
        ZQ_TRY(cold_row(make_row_address(p, static_cast<uint16_t>(i)), decoded.envelopes[i],
                        decoded.rows[i]));
      }
      return read_columnar_page_next(bytes);
    }
    return fail(DbError::invalid_page_type(type));
  };

  return walk_chain(cache, table, counters, visit_tail, visit_page);
}

Status walk_table_chain(PageCache& cache, const TableStorage& table, const BlobStore& blobs,
                        DecodedRowAction action, FieldMask mask, uint64_t* unread_bytes) {
  std::vector<Value> values;  // reused for every version
  values.reserve(table.columns.size());
  // Every row-page version is decoded into the same `values` vector before `action` sees it.
  return walk_table_pages(
      cache, table,
      [&](const ChainRowPage& page) -> Status {
        const uint16_t slot_count = page.slot_count();
        for (uint32_t s = 0; s < slot_count; ++s) {
          ZQ_ASSIGN_OR_RETURN(const std::span<const uint8_t> record, page.record(s));
          ZQ_TRY(decode_chain_record(record, table, blobs, values, mask, unread_bytes));
          ZQ_TRY(action(page.address(s), decode_row_envelope(record.data()), values));
        }
        return ok();
      },
      [&](RowAddress address, const RowEnvelope& envelope, std::vector<Value>& row) -> Status {
        // A cold row arrives decoded whole by decode_columnar_page, which takes no mask, so
        // nothing is reported unread for it.
        if (unread_bytes != nullptr) *unread_bytes = 0;
        return action(address, envelope, row);
      });
}

Status walk_table_envelopes(PageCache& cache, const TableStorage& table, EnvelopeRowAction action) {
  return walk_envelopes(cache, table, action);
}

// Counts the versions visible at `snapshot` over the whole chain, making the same structural and
// manifest checks as the other walks; pages are read through peek_page, leaving the cache as it
// was.
Result<uint64_t> count_visible_envelopes(PageCache& cache, const TableStorage& table,
                                         uint64_t snapshot) {
  WalkCounters counters;
  uint64_t count = 0;
  StampSummary& summary = table.stamp_summary;
  size_t position = 0;  // of the page being visited, in the chain

  // A row page (the tail or a cached one): answered by its summary entry when the entry still
  // matches the page and settles the snapshot, else read envelope by envelope, which also makes
  // the entry anew.
  auto count_row_page = [&](PageView bytes, uint64_t p, auto&& record_of) -> Status {
    const uint16_t slot_count = load_u16(bytes.data() + kSlotCountOffset);
    // position++ runs whether or not the entry answers, so each row page advances it once; cold
    // pages advance it in their own branch, keeping it equal to the page's place in the chain.
    if (const PageStamps* stamps =
            summary.find(p, position++, slot_count, load_u32(bytes.data() + kChecksumOffset))) {
      if (const std::optional<uint64_t> visible = stamps->visible_at(snapshot)) {
        // A settled entry still adds all its slots to the envelope total for the row_versions
        // check. Example: an entry of 4 envelopes, all created by 90 and none ended, on a page
        // still showing 4 slots and the same checksum: snapshot 100 adds 4 without reading a
        // record.
        counters.count_envelopes(slot_count);
        count += *visible;
        return ok();
      }
    }
    // Otherwise every envelope is read, building fresh stamps tagged with the current checksum
    // field, so a page that changed since is summarised anew.
    PageStamps stamps;
    stamps.checksum_field = load_u32(bytes.data() + kChecksumOffset);
    for (uint32_t s = 0; s < slot_count; ++s) {
      counters.count_envelope();
      ZQ_ASSIGN_OR_RETURN(const std::span<const uint8_t> record, record_of(s));
      if (record.size() < kRowEnvelopeSize) {
        return fail(DbError::buffer_too_small(kRowEnvelopeSize, record.size()));
      }
      const RowEnvelope envelope = decode_row_envelope(record.data());
      stamps.add(envelope);
      if (envelope.visible_at(snapshot)) ++count;
    }
    // Stored only after every slot decoded; a page that fails partway keeps its old entry as it
    // was.
    summary.put(p, stamps);
    return ok();
  };

  auto visit_tail = [&](const Page& tail) -> Status {
    return count_row_page(tail, *table.tail_id,
                          [&](uint32_t s) { return cached_tail_record(tail, s); });
  };

  auto visit_page = [&](uint64_t p, PageView bytes) -> Result<std::optional<uint64_t>> {
    const uint8_t type = bytes[kPageTypeOffset];
    if (type == kRowPageType) {
      ZQ_TRY(count_row_page(bytes, p, [&](uint32_t s) { return read_slot_record(bytes, s); }));
      return row_page_next(bytes);
    }
    if (type == kColumnarPageType) {
      // Cold pages get no summary entry but still take a place in the chain's positions.
      ++position;
      ZQ_TRY(count_cold_page(table, counters));
      ZQ_ASSIGN_OR_RETURN(const ColumnarEnvelopes cold, read_columnar_envelopes(bytes));
      for (const RowEnvelope& envelope : cold.envelopes) {
        counters.count_envelope();
        if (envelope.visible_at(snapshot)) ++count;
      }
      return cold.next;
    }
    return fail(DbError::invalid_page_type(type));
  };

  ZQ_TRY(walk_chain(cache, table, counters, visit_tail, visit_page));
  return count;
}

}  // namespace zq
