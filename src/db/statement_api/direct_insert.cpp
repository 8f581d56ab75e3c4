/*
 * Runs a prepared one-row INSERT by moving the parameters straight into the row. recognize accepts
 * only a parsed INSERT whose value count equals the placeholder count. statement_for screens each
 * call's values, then asks proved whether their list of kinds is known to give that row. proved
 * consults the cached proved and refused lists under the mutex; otherwise it runs probe_gives_row
 * with two probe variants and caches the result.
 */
#include "db/statement_api/direct_insert.h"

#include <algorithm>
#include <utility>

#include "base/utf8_check.h"

namespace zq {
namespace {

bool same_kinds(const std::vector<ValueKind>& kinds, std::span<const Value> parameters) {
  // The four-iterator std::equal also compares lengths, so lists of different sizes never match.
  return std::equal(kinds.begin(), kinds.end(), parameters.begin(), parameters.end(),
                    [](ValueKind kind, const Value& v) { return kind == v.kind(); });
}

bool well_formed_text(const Value& v) {
  const std::string& text = v.as_text();
  return is_valid_utf8(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

// A probe value of `kind` for position `i`: distinct per position and per variant, negative in
// the second variant, texts with a quote that the bind must double.
Value probe_value(ValueKind kind, size_t i, int variant) {
  // Positions count from 1. An Int at i = 0 probes as 1000001 in variant 0 and as -8 in variant 1.
  const auto n = static_cast<int64_t>(i) + 1;
  switch (kind) {
    case ValueKind::Null:
      return Value::null();
    case ValueKind::Int:
      return Value::integer(variant == 0 ? 1000000 + n : -7 - n);
    case ValueKind::Decimal:
      return Value::decimal(variant == 0 ? i128{n} * 1500001 : i128{-n} * 2500003);
    case ValueKind::Text:
      return Value::text((variant == 0 ? "p" : "it's q") + std::to_string(n));
    // Blob has no probe and falls through to Null; statement_for refuses Blob parameters before
    // proving.
    case ValueKind::Blob:
      break;
  }
  return Value::null();
}

}  // namespace

std::unique_ptr<DirectInsert> DirectInsert::recognize(
    const Statement& parsed, uint64_t parameter_count,
    std::shared_ptr<const StatementTemplate> statement_template) {
  const auto* row = std::get_if<Statement::InsertRow>(&parsed.node);
  if (row == nullptr || !statement_template || parameter_count == 0 ||
      row->values.size() != parameter_count) {
    return nullptr;
  }
  return std::unique_ptr<DirectInsert>(
      new DirectInsert(row->table, parameter_count, std::move(statement_template)));
}

bool DirectInsert::probe_gives_row(std::span<const ValueKind> kinds, int variant) const {
  std::vector<Value> probe;
  probe.reserve(kinds.size());
  for (size_t i = 0; i < kinds.size(); ++i) probe.push_back(probe_value(kinds[i], i, variant));
  // No statement means the template does not answer for these kinds, so the list is refused.
  const std::optional<Statement> statement = template_->instantiate(probe);
  if (!statement) return false;
  const auto* row = std::get_if<Statement::InsertRow>(&statement->node);
  // The row must name the same table and hold exactly the probe values in order.
  return row != nullptr && row->table == table_ && row->values == probe;
}

bool DirectInsert::proved(std::span<const Value> parameters) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& kinds : proved_) {
    if (same_kinds(kinds, parameters)) return true;
  }
  for (const auto& kinds : refused_) {
    if (same_kinds(kinds, parameters)) return false;
  }
  // With either cache full, an unseen list is neither probed nor cached and keeps falling back to
  // the template on every call.
  if (proved_.size() >= kMaxKindLists || refused_.size() >= kMaxKindLists) return false;
  std::vector<ValueKind> kinds;
  kinds.reserve(parameters.size());
  for (const Value& v : parameters) kinds.push_back(v.kind());
  // Both variants must give their row.
  const bool gives_row = probe_gives_row(kinds, 0) && probe_gives_row(kinds, 1);
  (gives_row ? proved_ : refused_).push_back(std::move(kinds));
  return gives_row;
}

std::optional<Statement> DirectInsert::statement_for(std::vector<Value>& parameters) const {
  if (parameters.size() != parameter_count_) return std::nullopt;
  for (const Value& v : parameters) {
    // These checks run before anything is moved, so a refused call leaves the parameters intact
    // for the fallback.
    if (v.is_blob()) return std::nullopt;
    if (v.is_text() && !well_formed_text(v)) return std::nullopt;
  }
  if (!proved(parameters)) return std::nullopt;
  // The parameters are moved into the row, leaving the caller's vector moved-from.
  return Statement{Statement::InsertRow{table_, std::move(parameters)}};
}

}  // namespace zq
