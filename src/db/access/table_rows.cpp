#include "db/access/table_rows.h"

#include <algorithm>

#include "base/exclusive.h"
#include "base/fault.h"
#include "base/saturating.h"
#include "db/access/filtered_scan.h"
#include "db/access/index_planner.h"
#include "db/eval/compiled_predicate.h"
#include "db/eval/predicate_eval.h"
#include "storage/record_fields.h"
#include "storage/table_scan.h"

namespace zq {
namespace {

// The row step shared by both sources, after the scanned-row charge: visibility, the predicate
// (only True keeps), the kept row's charge (whole: `unread_bytes` are the lengths of the texts
// and blobs its read left Null). The predicate is compiled once for the whole scan.
Status offer_row(const CompiledPredicate* filter, uint64_t snapshot, QueryBudget* budget,
                 const RowEnvelope& envelope, std::vector<Value>& values, uint64_t unread_bytes,
                 KeepRow keep) {
  if (!envelope.visible_at(snapshot)) return ok();
  if (filter && filter->eval(values) != Truth::True) return ok();
  if (budget) ZQ_TRY(charge_row_bytes(*budget, values, unread_bytes));
  keep(values);
  return ok();
}

// The rows at index candidates, in the candidates' order: each charged as scanned, read as
// read_row_version reads it, then offered. A run of candidates on one page takes one visit of
// the page (the cache's recency ends as one visit per candidate leaves it); the list of values is
// reused for the next row when `keep` leaves it. `read` as for scan_table_rows.
Status offer_candidates(Database& db, const TableStorage& table,
                        std::span<const RowAddress> candidates, const CompiledPredicate* filter,
                        uint64_t snapshot, QueryBudget* budget, KeepRow keep, FieldMask read = {}) {
  RowEnvelope envelope;
  std::vector<Value> values;
  uint64_t unread = 0;
  size_t next = 0;
  while (next < candidates.size()) {
    if (budget) ZQ_TRY(charge_scanned_row(*budget));
    const uint64_t page_id = row_address_page(candidates[next]);
    if (table.tail_id == page_id && table.cached_tail) {
      ZQ_TRY(read_tail_row_into(table, db.blobs, row_address_slot(candidates[next]), envelope,
                                values, read, &unread));
      ++next;
      ZQ_TRY(offer_row(filter, snapshot, budget, envelope, values, unread, keep));
      continue;
    }
    // The first row's charge is made; every later row on the page is charged before its read.
    ZQ_TRY(db.cache.with_page(page_id, [&](CachedPage& page) -> Status {
      const PageView bytes = page.bytes();
      for (bool first = true;; first = false) {
        if (!first && budget) ZQ_TRY(charge_scanned_row(*budget));
        ZQ_TRY(read_page_row_into(bytes, table, db.blobs, row_address_slot(candidates[next]),
                                  envelope, values, read, &unread));
        ++next;
        ZQ_TRY(offer_row(filter, snapshot, budget, envelope, values, unread, keep));
        if (next == candidates.size() || row_address_page(candidates[next]) != page_id) {
          return ok();
        }
      }
    }));
  }
  return ok();
}

Status visit_matching_rows(Database& db, const TableStorage& table, const Predicate* predicate,
                           uint64_t snapshot, QueryBudget* budget, KeepRow keep,
                           FieldMask read = {}) {
  ExclusiveUse use(db.storage_guard, "database storage");
  std::optional<CompiledPredicate> filter;
  if (predicate) {
    ZQ_ASSIGN_OR_RETURN(filter, CompiledPredicate::compile(table.columns, *predicate));
    ZQ_ASSIGN_OR_RETURN(const std::optional<std::vector<RowAddress>> candidates,
                        select_rows_by_index(table, *predicate, budget));
    if (candidates) {
      return offer_candidates(db, table, *candidates, filter ? &*filter : nullptr, snapshot, budget,
                              keep, read);
    }
  }
  const CompiledPredicate* compiled = filter ? &*filter : nullptr;
  if (!budget) {
    return visit_filtered_rows(db.cache, table, db.blobs, compiled, snapshot, keep, read);
  }
  // A budget charges every version read, and every kept row as if read whole: the lengths of
  // the texts and blobs the mask stepped over are added to its charge.
  uint64_t unread = 0;
  return walk_table_chain(
      db.cache, table, db.blobs,
      [&](RowAddress, const RowEnvelope& envelope, std::vector<Value>& values) -> Status {
        ZQ_TRY(charge_scanned_row(*budget));
        return offer_row(compiled, snapshot, budget, envelope, values, unread, keep);
      },
      read, &unread);
}

}  // namespace

Result<TableRows> scan_table_rows(Database& db, std::string_view table_name,
                                  const Predicate* predicate, std::optional<uint64_t> snapshot,
                                  QueryBudget* budget, FieldMask read) {
  ZQ_ASSIGN_OR_RETURN(const TableStorage* table, find_table(db, table_name));
  TableRows out;
  out.columns = table->columns;
  ZQ_TRY(visit_matching_rows(
      db, *table, predicate, snapshot.value_or(db.clock), budget,
      [&](std::vector<Value>& values) {
        out.rows.push_back(std::move(values));
        values.clear();
      },
      read));
  return out;
}

Status visit_table_rows(Database& db, std::string_view table_name, const Predicate* predicate,
                        std::optional<uint64_t> snapshot, QueryBudget* budget, KeepRow keep,
                        FieldMask read) {
  ZQ_ASSIGN_OR_RETURN(const TableStorage* table, find_table(db, table_name));
  return visit_matching_rows(db, *table, predicate, snapshot.value_or(db.clock), budget, keep,
                             read);
}

Result<uint64_t> count_table_rows(Database& db, std::string_view table_name,
                                  const Predicate* predicate, std::optional<uint64_t> snapshot,
                                  QueryBudget* budget) {
  ZQ_ASSIGN_OR_RETURN(const TableStorage* table, find_table(db, table_name));
  uint64_t count = 0;
  ZQ_TRY(visit_matching_rows(db, *table, predicate, snapshot.value_or(db.clock), budget,
                             [&](std::vector<Value>&) { ++count; }));
  return count;
}

Result<uint64_t> count_rows_equal_to(Database& db, std::string_view table_name,
                                     const std::string& column, const Value& value,
                                     QueryBudget* budget) {
  ZQ_ASSIGN_OR_RETURN(const TableStorage* table, find_table(db, table_name));
  auto index = table->column_indexes.find(column);
  const bool named =
      std::find(table->columns.begin(), table->columns.end(), column) != table->columns.end();
  if (index == table->column_indexes.end() || !named) {
    const Predicate holders = make_equality_predicate(column, value);
    return count_table_rows(db, table_name, &holders, std::nullopt, budget);
  }
  // The column is the table's, so resolving the predicate cannot fail: probing first changes
  // no error and no charge, and a key nobody holds needs no predicate at all.
  ExclusiveUse use(db.storage_guard, "database storage");
  ZQ_ASSIGN_OR_RETURN(const std::vector<RowAddress> candidates,
                      probe_index(index->second, value, budget));
  if (candidates.empty()) return uint64_t{0};
  const Predicate holders = make_equality_predicate(column, value);
  ZQ_ASSIGN_OR_RETURN(const CompiledPredicate filter,
                      CompiledPredicate::compile(table->columns, holders));
  uint64_t count = 0;
  ZQ_TRY(offer_candidates(db, *table, candidates, &filter, db.clock, budget,
                          [&](std::vector<Value>&) { ++count; }));
  return count;
}

Result<TableRows> fetch_rows_by_index(Database& db, std::string_view table_name,
                                      const OrderKey& order, std::optional<uint64_t> snapshot,
                                      std::optional<uint64_t> stop_after, QueryBudget* budget,
                                      FieldMask read) {
  ZQ_ASSIGN_OR_RETURN(const TableStorage* table, find_table(db, table_name));
  auto index = table->column_indexes.find(order.column);
  ZQ_INVARIANT(index != table->column_indexes.end(),
               "an ordered index scan names an indexed column");
  const uint64_t s = snapshot.value_or(db.clock);
  TableRows out;
  out.columns = table->columns;
  ExclusiveUse use(db.storage_guard, "database storage");

  uint64_t unread = 0;
  auto read_key = [&](std::span<const RowAddress> addresses) -> Result<bool> {
    for (const RowAddress address : addresses) {
      if (stop_after && out.rows.size() >= *stop_after) return false;
      if (budget) ZQ_TRY(charge_scanned_row(*budget));
      ZQ_ASSIGN_OR_RETURN(RowVersion version,
                          read_row_version(db.cache, *table, db.blobs, address, read, &unread));
      if (!version.envelope.visible_at(s)) continue;
      if (budget) ZQ_TRY(charge_row_bytes(*budget, version.values, unread));
      out.rows.push_back(std::move(version.values));
    }
    return !(stop_after && out.rows.size() >= *stop_after);
  };

  const ColumnIndex::Entries& entries = index->second.entries();
  if (order.descending) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      ZQ_ASSIGN_OR_RETURN(const bool more, read_key(it->second));
      if (!more) break;
    }
  } else {
    for (auto it = entries.begin(); it != entries.end(); ++it) {
      ZQ_ASSIGN_OR_RETURN(const bool more, read_key(it->second));
      if (!more) break;
    }
  }
  return out;
}

namespace {

// A kept row's ID into the column: its value while every earlier row's was an Int.
inline void keep_id(IdColumn& out, bool is_int, int64_t id) {
  if (is_int && out.ids.size() == out.rows) out.ids.push_back(id);
  ++out.rows;
}

}  // namespace

Result<IdColumn> read_id_column(Database& db, std::string_view table_name,
                                std::optional<uint64_t> snapshot, QueryBudget* budget,
                                size_t field) {
  ZQ_ASSIGN_OR_RETURN(const TableStorage* table, find_table(db, table_name));
  ZQ_INVARIANT(field < table->columns.size(), "the ID column is one of the table's");
  ExclusiveUse use(db.storage_guard, "database storage");
  const uint64_t s = snapshot.value_or(db.clock);
  const size_t columns = table->columns.size();
  std::vector<uint8_t> mask(columns, 0);
  mask[field] = 1;
  // Every value costs kScalarCharge, a text or blob its bytes on top.
  const uint64_t fixed_charge = saturating_add(kRowCharge, kScalarCharge * columns);
  IdColumn out;
  // Room for every version of a table of ordinary size, whatever its manifest claims.
  out.ids.reserve(static_cast<size_t>(std::min<uint64_t>(table->row_versions, uint64_t{1} << 20)));

  // A decoded row, as scan_table_rows takes it after its read: the scanned row, visibility,
  // the kept row's charge (`unread` bytes on top of its values'), the row.
  const auto take_values = [&](const RowEnvelope& envelope, const std::vector<Value>& values,
                               uint64_t unread) -> Status {
    if (budget) ZQ_TRY(count_scanned_row(*budget));
    if (!envelope.visible_at(s)) return ok();
    if (budget) ZQ_TRY(charge_row_bytes(*budget, values, unread));
    const Value& id = values[field];
    keep_id(out, id.is_int(), id.is_int() ? id.as_int() : 0);
    return ok();
  };

  std::vector<Value> values;  // for the records read by decoding
  // The records of a page read in place up to the first one that is not, charged together
  // afterwards: each one's charge if kept, 0 if not (a kept row's charge is never 0).
  std::vector<uint64_t> run_charges;
  // A page read wholly in place leaves its column in the table's summary, and a later read
  // whose summary entry still matches the page takes the rows from it without their records:
  // the same stamps, IDs and byte lengths, so the same rows, charges and errors. The cached tail
  // changes in place and is always read.
  StampSummary& summary = table->stamp_summary;
  size_t position = 0;  // of the row page, in the chain
  PageColumn made;
  // A row of a run read without decoding: its charge joins the run's, its ID the column.
  const auto take_in_run = [&](bool visible, uint64_t text_bytes, bool is_int, int64_t id) {
    if (budget) run_charges.push_back(visible ? saturating_add(fixed_charge, text_bytes) : 0);
    if (visible) keep_id(out, is_int, id);
  };
  ZQ_TRY(walk_table_pages(
      db.cache, *table,
      [&](const ChainRowPage& page) -> Status {
        const uint16_t slot_count = page.slot_count();
        const bool keep_column = !page.is_cached_tail();
        const size_t at = position++;
        if (const PageColumn* column =
                keep_column ? summary.find_column(page.id(), at, slot_count,
                                                  page.checksum_field(), field, columns)
                            : nullptr) {
          const uint64_t rows = column->slots.size();
          if (column->stamps.visible_at(s) == rows) {
            // Every row kept: charged at once when nothing can fail on the way (the sum of
            // their charges, saturating), and the IDs copied whole.
            if (!budget ||
                add_scanned_run(*budget, rows, saturating_add(saturating_mul(fixed_charge, rows),
                                                              column->text_bytes))) {
              if (column->all_int && out.ids.size() == out.rows) {
                out.ids.insert(out.ids.end(), column->ids.begin(), column->ids.end());
                out.rows += rows;
              } else {
                for (size_t i = 0; i < rows; ++i) {
                  keep_id(out, column->slots[i].is_int, column->ids[i]);
                }
              }
              return ok();
            }
          }
          run_charges.clear();
          for (size_t i = 0; i < rows; ++i) {
            const PageColumn::Slot& row = column->slots[i];
            take_in_run(row.visible_at(s), row.text_bytes, row.is_int, column->ids[i]);
          }
          if (budget) ZQ_TRY(charge_scanned_run(*budget, run_charges));
          return ok();
        }
        if (keep_column) made.restart(field, columns, page.checksum_field(), slot_count);
        bool in_place = true;  // every record so far read in place
        uint32_t slot = 0;
        while (slot < slot_count) {
          run_charges.clear();
          Result<std::span<const uint8_t>> record{std::span<const uint8_t>{}};
          LocatedField id;
          uint64_t text_bytes = 0;
          for (; slot < slot_count; ++slot) {
            record = page.record(slot);
            // The lengths are summed with or without a budget, so the page's column can be kept;
            // a record that only a read without them would take in place decodes the same.
            if (!record || !locate_one_field(record->subspan(kRowEnvelopeSize), field, columns,
                                             &db.blobs, id, text_bytes)) {
              break;
            }
            const RowEnvelope envelope = decode_row_envelope(record->data());
            const bool is_int = id.tag == FieldTag::Int;
            const int64_t value = is_int ? static_cast<int64_t>(load_u64(id.payload)) : 0;
            take_in_run(envelope.visible_at(s), text_bytes, is_int, value);
            if (keep_column && in_place) {
              made.add({envelope.created, envelope.ended, text_bytes, is_int}, value);
            }
          }
          // The rows read so far are charged before the next record's error or decode.
          if (budget) ZQ_TRY(charge_scanned_run(*budget, run_charges));
          if (slot == slot_count) break;
          in_place = false;
          if (!record) return fail(std::move(record).error());
          // Decoded as the scan decodes it, so a fault is reported in its words (the skipped
          // fields' lengths, with their blob store entries, only for a budget's charge).
          uint64_t unread = 0;
          ZQ_TRY(decode_chain_record(*record, *table, db.blobs, values, mask,
                                     budget ? &unread : nullptr));
          ZQ_TRY(take_values(decode_row_envelope(record->data()), values, unread));
          ++slot;
        }
        if (keep_column && in_place) summary.put_column(page.id(), std::move(made));
        return ok();
      },
      [&](RowAddress, const RowEnvelope& envelope, std::vector<Value>& row) -> Status {
        return take_values(envelope, row, 0);
      }));
  return out;
}

}  // namespace zq
