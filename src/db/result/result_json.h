// The JSON texts the C interface hands out for statements: a QueryResult, and the two report
// objects of zq_execute_many and zq_import_sql. The vault answers its queries with the same form.
//
// A QueryResult is exactly one of
//   {"columns":["a","b"],"rows":[[1,"x"],[2,null]]}   Rows (no rows: "rows":[])
//   {"mutated":3}                                      Mutated
//   {"done":true}                                      Done
// with each value in its plain form: Null null; Int a JSON integer; Decimal a JSON string of its
// display text with six fraction digits ("-0.000001"); Text a JSON string; Blob an array of its
// byte values ([] when empty). Output is compact, strings escaped as json/json_writer.h says.
//
// Result text is the hot path of every query: it is written once into one growing string, with
// no tree of JSON values in between and no allocation per row or value.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "db/result/sql_dump_report.h"
#include "platform/scratch_spans.h"
#include "storage/query_result.h"
#include "storage/value.h"

namespace zq {

std::string serialize_query_result(const QueryResult& result);

// A result text written without a QueryResult in between: NUL-terminated in `span` when that is
// not empty (a large text), else in `text`.
struct QueryText {
  std::string text;
  ScratchSpan span;
};

// Appends what comes before the rows array: {"columns":[...],"rows":
void append_rows_result_head(std::span<const std::string> columns, std::string& out);
// Appends the "rows" array: [[v,...],...].
void serialize_result_rows(const RowsResult& rows, std::string& out);
// The most bytes `v` takes as a value of a result row.
size_t value_json_bound(const Value& v);
// Writes `v` as a value of a result row at `p`, which has room for value_json_bound(v) bytes;
// returns the end of what was written.
char* write_value_json(char* p, const Value& v);
// Appends a decimal as a JSON string of its display text: "1.500000".
void write_decimal_json(i128 millionths, std::string& out);
// Appends a blob as an array of byte values: [0,255,7].
void write_blob_json(std::span<const uint8_t> bytes, std::string& out);

// {"mutated":n}, the answer of zq_execute_many.
std::string serialize_batch_report(uint64_t mutated);
// {"errors":[...],"executed":n,"skipped":[...]} (keys in ascending order), the answer of
// zq_import_sql.
std::string serialize_dump_report(const SqlDumpReport& report);

}  // namespace zq
