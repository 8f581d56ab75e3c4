/*
 * Pure text helpers for SELECT records: aggregate name lookup and labels, the reserved-word test,
 * and converting column items to names. The aggregate name tables are indexed by the AggregateKind
 * value, so their order must follow that enum.
 */
#include "engine/query/select.h"

#include <algorithm>
#include <array>

#include "base/fault.h"
#include "engine/query/token.h"

namespace zq {

// Ignores ASCII case and casts the match position to the kind. For example, "avg" matches index 4
// and gives Avg.
std::optional<AggregateKind> aggregate_kind_from_name(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kNames = {"COUNT", "SUM", "MIN", "MAX", "AVG"};
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (ascii_iequals(name, kNames[i])) return static_cast<AggregateKind>(i);
  }
  return std::nullopt;
}

const char* aggregate_lower_name(AggregateKind kind) {
  static constexpr const char* kNames[] = {"count", "sum", "min", "max", "avg"};
  return kNames[static_cast<size_t>(kind)];
}

// For example, Sum with "t.price" gives "sum(t.price)", and Count without a column gives "count".
std::string format_aggregate_label(AggregateKind kind, const std::optional<std::string>& column) {
  std::string out = aggregate_lower_name(kind);
  if (column) {
    out += '(';
    out += *column;
    out += ')';
  }
  return out;
}

bool is_reserved_keyword(std::string_view word) {
  // Sorted for binary search; compared after lowering ASCII letters.
  static constexpr std::array<std::string_view, 72> kReserved = {
      "and",     "as",       "asc",      "before",     "begin",     "between",    "by",
      "case",    "check",    "commit",   "constraint", "create",    "cross",      "default",
      "delete",  "desc",     "distinct", "drop",       "else",      "end",        "except",
      "exists",  "fetch",    "for",      "foreign",    "from",      "full",       "group",
      "having",  "if",       "in",       "index",      "inner",     "insert",     "intersect",
      "into",    "is",       "join",     "key",        "left",      "like",       "limit",
      "natural", "not",      "null",     "offset",     "on",        "or",         "order",
      "outer",   "over",     "primary",  "qualify",    "recursive", "references", "returning",
      "right",   "rollback", "select",   "set",        "table",     "then",       "transaction",
      "union",   "unique",   "update",   "using",      "values",    "when",       "where",
      "window",  "with"};
  // The longest entry, "transaction", has 11 letters, so a longer word cannot match and is
  // rejected before it is lowered.
  if (word.size() > 11) return false;
  std::string lowered = ascii_lower(word);
  // binary_search needs kReserved sorted bytewise. An entry added out of order may silently stop
  // matching.
  return std::binary_search(kReserved.begin(), kReserved.end(), std::string_view(lowered));
}

// Takes the items by value so that each name can be moved out. A non-Column item trips the
// invariant.
std::vector<std::string> columns_from_items(std::vector<SelectItem> items) {
  std::vector<std::string> names;
  names.reserve(items.size());
  for (auto& item : items) {
    auto* column = std::get_if<SelectItem::Column>(&item.form);
    ZQ_INVARIANT(column != nullptr, "columns_from_items takes only column items");
    names.push_back(std::move(column->name));
  }
  return names;
}

}  // namespace zq
