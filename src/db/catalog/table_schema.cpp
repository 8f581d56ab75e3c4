/*
 * Checks a table's schema for form. The column list must be non-empty, within the record column
 * limit and free of duplicates. The UNIQUE, NOT NULL and DEFAULT entries must name declared
 * columns. CHECK predicates must stay within a depth and node budget and reference only declared
 * columns. Every failure goes through schema_error_for_table, whose mode decides between a schema
 * error and a corruption error.
 */
#include "db/catalog/table_schema.h"

#include <algorithm>
#include <unordered_set>

#include "db/budget.h"
#include "storage/record.h"

namespace zq {
namespace {

bool has_column(std::span<const std::string> columns, std::string_view name) {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

// And and Or nodes carry no column, so they get a shared static default string; any other node
// returns its own column field.
const std::string& leaf_column(const Predicate& p) {
  return std::visit(
      [](const auto& node) -> const std::string& {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, Predicate::And> || std::is_same_v<Node, Predicate::Or>) {
          static const std::string kNone;
          return kNone;
        } else {
          return node.column;
        }
      },
      p.node);
}

}  // namespace

DbError schema_error_for_table(std::string_view table, std::string_view message, SchemaMode mode) {
  std::string text =
      "invalid schema for table `" + std::string(table) + "`: " + std::string(message);
  return mode == SchemaMode::Definition ? DbError::schema(std::move(text))
                                        : DbError::corruption(std::move(text));
}

// Recurses into each left child and loops down the right child, so right-leaning chains do not add
// C++ stack frames while level still counts their depth. counter is shared by the caller across
// calls; each node adds 1, and an In node also adds one per listed value, so an In with 3 values
// adds 4.
std::optional<std::string> validate_check_constraint(const Predicate& check,
                                                     std::span<const std::string> columns,
                                                     uint64_t level, uint64_t& counter) {
  const Predicate* node = &check;
  while (true) {
    counter = saturating_add(counter, 1);
    if (const auto* in = std::get_if<Predicate::In>(&node->node)) {
      counter = saturating_add(counter, in->values.size());
    }
    if (level > kMaxCheckLevels || counter > kMaxCheckNodes) {
      return "CHECK expression exceeds the " + std::to_string(kMaxCheckLevels) + "-level/" +
             std::to_string(kMaxCheckNodes) + "-node limit";
    }
    const Predicate* left = nullptr;
    const Predicate* right = nullptr;
    if (const auto* a = std::get_if<Predicate::And>(&node->node)) {
      left = &*a->left;
      right = &*a->right;
    } else if (const auto* o = std::get_if<Predicate::Or>(&node->node)) {
      left = &*o->left;
      right = &*o->right;
    }
    if (!left) {
      const std::string& column = leaf_column(*node);
      if (!has_column(columns, column)) return "CHECK references unknown column `" + column + "`";
      return std::nullopt;
    }
    // The level rises once per And/Or, and the loop continues on the right child at that same
    // raised level.
    level += 1;
    if (auto message = validate_check_constraint(*left, columns, level, counter)) return message;
    node = right;
  }
}

Status validate_table_schema(std::string_view table, std::span<const std::string> columns,
                             std::span<const std::string> unique_columns,
                             std::span<const std::string> not_null_columns,
                             const std::map<std::string, Value>& defaults,
                             std::span<const Predicate> checks, SchemaMode mode) {
  auto broken = [&](std::string_view message) {
    return fail(schema_error_for_table(table, message, mode));
  };
  if (columns.empty()) return broken("at least one column is required");
  if (columns.size() > kMaxRecordColumns) return broken("too many columns (max 65535)");
  // The set holds views into the columns span, which stays alive for the whole function.
  std::unordered_set<std::string_view> seen;
  for (const std::string& c : columns) {
    if (!seen.insert(c).second) return broken("duplicate column `" + c + "`");
  }
  for (const std::string& c : unique_columns) {
    if (!seen.contains(c)) {
      return broken("UNIQUE/PRIMARY KEY references unknown column `" + c + "`");
    }
  }
  for (const std::string& c : not_null_columns) {
    if (!seen.contains(c)) {
      return broken("NOT NULL/PRIMARY KEY references unknown column `" + c + "`");
    }
  }
  for (const auto& [c, value] : defaults) {
    if (!seen.contains(c)) return broken("DEFAULT references unknown column `" + c + "`");
  }
  // counter is not reset between checks, so the node limit applies to all of a table's CHECKs
  // together, while each check starts again at level 1.
  uint64_t counter = 0;
  for (const Predicate& check : checks) {
    if (auto message = validate_check_constraint(check, columns, 1, counter)) {
      return broken(*message);
    }
  }
  return ok();
}

}  // namespace zq
