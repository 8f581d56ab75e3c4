// The SQL side of a ranked search: the context a request runs in (clamped limits, cancel flag,
// pinned snapshot), its cancellation and deadline check, the conversion of request parameters,
// and the run of the request's SELECT that supplies the documents.
//
// Only a single-table SELECT runs; anything else is refused before it executes. The SELECT runs
// through execute_with_limits, so it reads the database and never changes it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/access/table_rows.h"
#include "db/budget.h"
#include "db/database.h"
#include "json/json_document.h"
#include "storage/query_result.h"
#include "storage/value.h"

namespace zq {

inline constexpr size_t kMaxRetrievalSqlBytes = 65536;
inline constexpr size_t kMaxRetrievalParameters = 256;

struct RetrievalContext {
  std::optional<uint64_t> pinned_snapshot;
  QueryLimits limits;  // each count at most the request limits; the deadline as given
  std::shared_ptr<const CancelFlag> cancel;
};

// The caller's limits lowered to 100,000 scanned rows, 16 MiB and 10,000 result rows.
RetrievalContext make_retrieval_context(const QueryLimits& limits,
                                        std::shared_ptr<const CancelFlag> cancel,
                                        std::optional<uint64_t> pinned_snapshot);

// Cancelled when the flag is set, else ResourceLimit "deadline expired" once the monotonic
// clock has reached the deadline.
Status check_retrieval_deadline(const RetrievalContext& context);

// null -> Null, true/false -> Int 1/0, an i64 integer written without fraction or exponent ->
// Int, a string -> Text; anything else is Query "Retrieval parameters support null, text, bool
// and signed integers". Twin of the query parameters' json_param_to_value
// (db/statement_api/param_json.h), whose rule for numbers differs by design (a fraction, an
// exponent or a big integer becomes a Decimal there); tests/retrieval/execute_request_test.cpp
// (RetrievalParameters, AgreeWithQueryParametersOutsideTheirNumberRule) proves them equal on
// every other value.
Result<Value> convert_retrieval_parameter(const JsonNode& node);

struct RetrievalRows {
  std::string source_table;  // the FROM table as the statement names it
  QueryResult result;
  // The SELECT reads its table's current state and returns stored rows one for one: no BEFORE,
  // DISTINCT, GROUP BY or HAVING, and a projection of * or plain column names.
  bool current = false;
  // Only the ID column's values were read: every other cell of the result is Null.
  bool ids_only = false;
  // With ids_only, when the SELECT answered in columns: the values of the first result column
  // labelled as the ID column, row by row; `result` then holds the labels and no row.
  std::optional<IdColumn> ids = std::nullopt;
};

// `params` holds each parameter's JSON text as the request reader kept it.
//
// `named_id_column` is given when every search of the request names a persistent index. A
// current SELECT is then answered from those indexes or fails before any cell but the ID's is
// looked at, so it runs reading only the values of the result column labelled so (`ids_only`):
// its columns, rows, budget charges and errors are those of the full run.
Result<RetrievalRows> run_retrieval_select(Database& db, std::string_view sql,
                                           std::span<const std::string> params,
                                           const RetrievalContext& context,
                                           const std::string* named_id_column = nullptr);

}  // namespace zq
