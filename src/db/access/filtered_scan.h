// The filtered scan: the visible rows of one table that satisfy a compiled WHERE, read page by
// page from the chain walk (storage/table_scan.h, walk_table_pages) in one loop per page, with
// no call through a function pointer and no Status for a row it passes over.
//
// Per record, in chain order: its slot is read; when RecordFields locates the body (it would
// decode cleanly, see storage/record_fields.h) the envelope's visibility and then the filter's
// Int comparisons are judged on the stored bytes, and only a row still standing is decoded.
// Every other record is decoded first, as the plain walk decodes it, so its fault is reported
// with the same error at the same row. The rows kept, their order and values, and the errors
// are those of the plain walk with the same mask (visit_walked_rows); it charges no budget.
// REQUIRES: the caller holds the storage guard; `read` (see FieldMask) marks every column the
// filter names.
//
// Three scans of one table, kept apart: visit_filtered_rows (the fused scan, for speed),
// visit_walked_rows (the plain walk, the reference) and visit_located_rows (rows handed over
// undecoded, for a reader that renders fields itself). tests/db/access/filtered_scan_test.cpp
// proves the first two equal; tests/db/select/projected_join_text_test.cpp proves the text
// rendered from the located rows equal to the serialized decoded rows.
#pragma once

#include <cstdint>
#include <vector>

#include "base/endian.h"
#include "base/error.h"
#include "base/function_ref.h"
#include "db/eval/compiled_predicate.h"
#include "storage/blob_store.h"
#include "storage/page.h"
#include "storage/page_cache.h"
#include "storage/record.h"
#include "storage/record_fields.h"
#include "storage/table_storage.h"
#include "storage/value.h"

namespace zq {

// The visibility rule on an envelope still in its stored record.
inline bool visible_in_record(const uint8_t* record, uint64_t snapshot) {
  const uint64_t created = load_u64(record);
  const uint64_t ended = load_u64(record + kEnvelopeEndedOffset);
  return created <= snapshot && (ended == 0 || snapshot < ended);
}

// Takes one kept row (full width, unread columns Null); may move the values out.
using KeepScannedRow = FunctionRef<void(std::vector<Value>& values)>;

// The fused scan; `filter` may be null (every visible row is kept).
Status visit_filtered_rows(PageCache& cache, const TableStorage& table, const BlobStore& blobs,
                           const CompiledPredicate* filter, uint64_t snapshot, KeepScannedRow keep,
                           FieldMask read);

// The same rows and errors by the plain decoding walk (walk_table_chain): every record decoded,
// then visibility, then the filter. The reference the fused scan is tested against.
Status visit_walked_rows(PageCache& cache, const TableStorage& table, const BlobStore& blobs,
                         const CompiledPredicate* filter, uint64_t snapshot, KeepScannedRow keep,
                         FieldMask read);

// One visible row of the located scan: `fields` when the record's body was located (the body
// decodes cleanly with the mask; nothing was decoded), else `values`, the row decoded as the
// plain walk decodes it (full width, unread columns Null). Exactly one of them is non-null; the
// taker may move the values out.
using TakeLocatedRow = FunctionRef<void(const RecordFields* fields, std::vector<Value>* values)>;

// The visible rows of `table` with no filter, in chain order, each handed over located where the
// body allows it: the same rows and errors as visit_filtered_rows with a null filter and the
// same mask. A reader that renders fields straight from the record uses it.
Status visit_located_rows(PageCache& cache, const TableStorage& table, const BlobStore& blobs,
                          uint64_t snapshot, TakeLocatedRow take, FieldMask read);

}  // namespace zq
