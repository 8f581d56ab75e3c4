// The projected join (projected_join.h) written straight into the JSON text of its result, for a
// caller that wants the text only (zq_query). Nothing per row is allocated:
//   - the driving table is scanned first, each visible row kept flat as its join key and the
//     text of the output columns it feeds, rendered straight from the stored record when its
//     fields can be located (db/access/filtered_scan.h, visit_located_rows), else from the
//     decoded row;
//   - the right side is then read by the method the general join would choose for the same
//     probe keys, each row kept as the text of its output columns, chained under its key;
//   - the output rows, in the projected join's order, after OFFSET and up to LIMIT, are measured
//     and then written into one text of exactly that size.
// The text is byte for byte serialize_query_result of the projected join's RowsResult, and the
// errors are the projected join's, in the same order. Large texts and the flat driving rows
// live in scratch spans (platform/scratch_spans.h), which the next statement reuses. Reads only.
//
// Twin of the general join (join.h) and of the projected join, kept for speed:
// tests/db/select/projected_join_text_test.cpp proves the text equal to their serialized
// results, damaged fields included; it is also the test of visit_located_rows.
#pragma once

#include <optional>

#include "base/error.h"
#include "db/database.h"
#include "db/result/result_json.h"
#include "engine/query/statement.h"
#include "storage/record.h"

namespace zq {

// None, having read nothing, when the statement is not a projected join without a budget (the
// caller then runs it as before). `left_read` and `right_read` as for execute_projected_join.
// REQUIRES: the storage guard is free.
Result<std::optional<QueryText>> write_projected_join_text(Database& db,
                                                           const Statement::SelectJoin& select,
                                                           FieldMask left_read,
                                                           FieldMask right_read);

}  // namespace zq
