/*
 * Three scans over one table's page chain, built on the walk helpers of storage/table_scan.h.
 * walk_table_pages takes two callbacks: one given each chain row page, and one given a row that is
 * already decoded along with its envelope. The page callbacks read each slot's record. The fused
 * and located scans first try RecordFields::locate on the body after the envelope; when it
 * succeeds, visibility is read from the stored bytes before any decode. Otherwise they decode
 * fully. Each scan reuses one values vector and one RecordFields for every row.
 */
#include "db/access/filtered_scan.h"

#include "storage/record_fields.h"
#include "storage/table_scan.h"

namespace zq {
namespace {

// The row step of a decoded row: visibility, then the filter (only True keeps).
inline void offer_decoded(const CompiledPredicate* filter, uint64_t snapshot,
                          const RowEnvelope& envelope, std::vector<Value>& values,
                          KeepScannedRow keep) {
  // Visibility comes first, so the filter is never evaluated on an invisible row; any truth other
  // than True drops the row.
  if (!envelope.visible_at(snapshot)) return;
  if (filter != nullptr && filter->eval(values) != Truth::True) return;
  keep(values);
}

}  // namespace

Status visit_filtered_rows(PageCache& cache, const TableStorage& table, const BlobStore& blobs,
                           const CompiledPredicate* filter, uint64_t snapshot, KeepScannedRow keep,
                           FieldMask read) {
  std::vector<Value> values;  // reused for every row
  values.reserve(table.columns.size());
  RecordFields fields;
  // Fixed for the whole scan: only a filter that can judge located fields takes the undecoded
  // path.
  const bool judge_first = filter != nullptr && filter->judges_fields();
  const size_t columns = table.columns.size();
  using Verdict = CompiledPredicate::Verdict;

  return walk_table_pages(
      cache, table,
      [&](const ChainRowPage& page) -> Status {
        const uint16_t slot_count = page.slot_count();
        for (uint32_t s = 0; s < slot_count; ++s) {
          ZQ_ASSIGN_OR_RETURN(const std::span<const uint8_t> record, page.record(s));
          const std::span<const uint8_t> body = record.subspan(kRowEnvelopeSize);
          if (judge_first && fields.locate(body, read, columns)) {
            // The body decodes without error, so the row can be passed over unread.
            if (!visible_in_record(record.data(), snapshot)) continue;
            // False drops the row unread. Open means the stored fields could not settle it, so the
            // row is decoded and the full filter evaluated. Any other verdict keeps the row
            // without evaluating it again.
            const Verdict verdict = filter->judge(fields);
            if (verdict == Verdict::False) continue;
            ZQ_TRY(decode_chain_record(record, table, blobs, values, read));
            if (verdict == Verdict::Open && filter->eval(values) != Truth::True) continue;
            keep(values);
            continue;
          }
          // A body that locate rejects, or any record when the filter cannot judge fields, is
          // decoded before visibility is tested, so a decode error is returned at the same row as
          // in the plain walk.
          ZQ_TRY(decode_chain_record(record, table, blobs, values, read));
          offer_decoded(filter, snapshot, decode_row_envelope(record.data()), values, keep);
        }
        return ok();
      },
      [&](RowAddress, const RowEnvelope& envelope, std::vector<Value>& row) -> Status {
        offer_decoded(filter, snapshot, envelope, row, keep);
        return ok();
      });
}

Status visit_located_rows(PageCache& cache, const TableStorage& table, const BlobStore& blobs,
                          uint64_t snapshot, TakeLocatedRow take, FieldMask read) {
  std::vector<Value> values;  // reused for every decoded row
  values.reserve(table.columns.size());
  RecordFields fields;
  const size_t columns = table.columns.size();
  return walk_table_pages(
      cache, table,
      [&](const ChainRowPage& page) -> Status {
        const uint16_t slot_count = page.slot_count();
        for (uint32_t s = 0; s < slot_count; ++s) {
          ZQ_ASSIGN_OR_RETURN(const std::span<const uint8_t> record, page.record(s));
          if (fields.locate(record.subspan(kRowEnvelopeSize), read, columns)) {
            // A located row is handed over as fields with nothing decoded; its visibility is read
            // straight from the record bytes.
            if (visible_in_record(record.data(), snapshot)) take(&fields, nullptr);
            continue;
          }
          // Decoded before the visibility test, as in the plain walk, so a faulty record fails the
          // scan even when it is not visible.
          ZQ_TRY(decode_chain_record(record, table, blobs, values, read));
          if (decode_row_envelope(record.data()).visible_at(snapshot)) take(nullptr, &values);
        }
        return ok();
      },
      [&](RowAddress, const RowEnvelope& envelope, std::vector<Value>& row) -> Status {
        if (envelope.visible_at(snapshot)) take(nullptr, &row);
        return ok();
      });
}

Status visit_walked_rows(PageCache& cache, const TableStorage& table, const BlobStore& blobs,
                         const CompiledPredicate* filter, uint64_t snapshot, KeepScannedRow keep,
                         FieldMask read) {
  // walk_table_chain decodes every record with the mask, and offer_decoded then applies visibility
  // and the filter.
  return walk_table_chain(
      cache, table, blobs,
      [&](RowAddress, const RowEnvelope& envelope, std::vector<Value>& values) -> Status {
        offer_decoded(filter, snapshot, envelope, values, keep);
        return ok();
      },
      read);
}

}  // namespace zq
