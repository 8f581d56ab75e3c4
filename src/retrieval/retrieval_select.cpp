/*
 * Runs the SQL half of a ranked search. A context is built by clamping the caller's limits and
 * carrying the cancel flag and pinned snapshot. run_retrieval_select checks that context and the
 * input sizes, converts each stored JSON parameter into a Value, and binds them into the SQL text
 * only to parse and classify the statement. It then executes the original SQL with the values
 * under the clamped limits, reading only ID values when the request allows it.
 */
#include "retrieval/retrieval_select.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "db/exec/execute_with_limits.h"
#include "engine/query/binding.h"
#include "engine/query/parser.h"
#include "json/json_reader.h"
#include "platform/clock.h"

namespace zq {

namespace {

constexpr char kUnsupportedParameter[] =
    "Retrieval parameters support null, text, bool and signed integers";

// A SELECT counts as current only without BEFORE, DISTINCT, GROUP BY or HAVING, and when its
// projection is not the Items form.
bool is_current(const Statement::SelectSimple& select) {
  if (select.before || select.distinct || !select.group_by.empty() || select.having) return false;
  return !std::holds_alternative<SelectProjection::Items>(select.projection.form);
}

}  // namespace

// Each count becomes the smaller of the caller's value and kRequestQueryLimits, so a caller asking
// for more scanned rows than the request cap gets the cap. The deadline passes through unchanged.
RetrievalContext make_retrieval_context(const QueryLimits& limits,
                                        std::shared_ptr<const CancelFlag> cancel,
                                        std::optional<uint64_t> pinned_snapshot) {
  RetrievalContext context;
  context.pinned_snapshot = pinned_snapshot;
  context.limits.max_scanned_rows =
      std::min(limits.max_scanned_rows, kRequestQueryLimits.max_scanned_rows);
  context.limits.max_materialized_bytes =
      std::min(limits.max_materialized_bytes, kRequestQueryLimits.max_materialized_bytes);
  context.limits.max_result_rows =
      std::min(limits.max_result_rows, kRequestQueryLimits.max_result_rows);
  context.limits.deadline = limits.deadline;
  context.cancel = std::move(cancel);
  return context;
}

Status check_retrieval_deadline(const RetrievalContext& context) {
  // Cancellation is checked first, so a request that is both cancelled and past its deadline
  // reports Cancelled.
  if (context.cancel && context.cancel->is_set()) return fail(DbError::cancelled());
  if (context.limits.deadline && monotonic_nanos() >= *context.limits.deadline) {
    return fail(DbError::resource_limit("deadline expired"));
  }
  return ok();
}

Result<Value> convert_retrieval_parameter(const JsonNode& node) {
  switch (node.type()) {
    case JsonType::Null:
      return Value::null();
    case JsonType::Bool:
      // Booleans become integers, so true binds exactly like the number 1.
      return Value::integer(node.as_bool() ? 1 : 0);
    case JsonType::String:
      return Value::text(std::string(node.as_string()));
    case JsonType::Number:
      // Float-class numbers are refused even when integral, e.g. 1.0. An integer beyond the int64
      // range yields no value and falls through to the same error.
      if (node.number_class() != NumberClass::Float) {
        if (std::optional<int64_t> v = node.as_i64()) return Value::integer(*v);
      }
      break;
    case JsonType::Array:
    case JsonType::Object:
      break;
  }
  return fail(DbError::query(kUnsupportedParameter));
}

Result<RetrievalRows> run_retrieval_select(Database& db, std::string_view sql,
                                           std::span<const std::string> params,
                                           const RetrievalContext& context,
                                           const std::string* named_id_column) {
  ZQ_TRY(check_retrieval_deadline(context));
  // Both size bounds are checked before any parameter is parsed.
  if (sql.size() > kMaxRetrievalSqlBytes) return fail(DbError::query("Retrieval SQL exceeds 64 KiB"));
  if (params.size() > kMaxRetrievalParameters) {
    return fail(DbError::query("At most 256 retrieval parameters"));
  }
  std::vector<Value> values;
  values.reserve(params.size());
  for (const std::string& text : params) {
    JsonResult<JsonDocument> parsed = parse_json(text);
    // The request reader wrote this text itself, so it always reads back.
    if (!parsed) return fail(DbError::query(kUnsupportedParameter));
    ZQ_ASSIGN_OR_RETURN(Value value, convert_retrieval_parameter(parsed->root()));
    values.push_back(std::move(value));
  }
  // The bound text is used only to parse and classify the statement; execution receives the
  // original SQL and the converted values.
  ZQ_ASSIGN_OR_RETURN(std::string bound, bind_parameters(sql, values));
  ZQ_ASSIGN_OR_RETURN(Statement statement, parse_statement(bound));
  const auto* select = statement.get_if<Statement::SelectSimple>();
  if (select == nullptr) {
    return fail(DbError::query("Retrieval requires a single SELECT statement"));
  }
  // Only a BEFORE newer than the pinned snapshot is refused; the same snapshot is allowed.
  if (context.pinned_snapshot && select->before && *select->before > *context.pinned_snapshot) {
    return fail(
        DbError::transaction("retrieval requested a snapshot newer than its pinned reader"));
  }
  RetrievalRows rows;
  rows.current = is_current(*select);
  rows.source_table = select->table;
  std::vector<std::string> labels_read;
  // ID-only reading requires both a current SELECT and a named ID column; otherwise every cell is
  // read.
  if (rows.current && named_id_column != nullptr) {
    labels_read.push_back(*named_id_column);
    rows.ids_only = true;
  }
  // The label list and ID output are passed only in ID-only mode, and null pointers ask for the
  // full run.
  ZQ_ASSIGN_OR_RETURN(rows.result,
                      execute_with_limits(db, sql, values, context.limits, context.cancel,
                                          rows.ids_only ? &labels_read : nullptr,
                                          rows.ids_only ? &rows.ids : nullptr));
  return rows;
}

}  // namespace zq
