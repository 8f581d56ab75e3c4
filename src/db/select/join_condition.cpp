/*
 * Does the name work of a joined SELECT. Qualified names are built by putting the qualifier and a
 * dot before each column name. restrict_predicate_to_relation walks the predicate tree
 * recursively: leaves that carry the qualifier are rewritten without it, and And and Or combine
 * what their children keep. resolve_join_condition looks up each ON name in both relations and
 * accepts one pairing or the other.
 */
#include "db/select/join_condition.h"

#include <type_traits>
#include <variant>

#include "db/eval/predicate_eval.h"

namespace zq {
namespace {

// The column name without "{qualifier}." when it carries that qualifier and something after it.
std::optional<std::string> strip_qualifier(const std::string& column, std::string_view qualifier) {
  // The size check makes sure something follows the dot. With qualifier "t", "t." gives none and
  // "t.a" gives "a".
  if (column.size() <= qualifier.size() + 1) return std::nullopt;
  // The dot test stops "tx.a" from matching qualifier "t", so a qualifier never matches a longer
  // one that shares its prefix.
  if (!column.starts_with(qualifier) || column[qualifier.size()] != '.') return std::nullopt;
  return column.substr(qualifier.size() + 1);
}

// A leaf rewritten onto its stripped column, or none.
template <typename Leaf>
std::optional<Predicate> restrict_leaf(const Leaf& leaf, std::string_view qualifier) {
  std::optional<std::string> column = strip_qualifier(leaf.column, qualifier);
  if (!column) return std::nullopt;
  // The copy keeps the leaf's operator and operand; only the column is replaced.
  Leaf copy = leaf;
  copy.column = std::move(*column);
  return Predicate{std::move(copy)};
}

}  // namespace

std::vector<std::string> qualify_column_names(std::string_view qualifier,
                                              std::vector<std::string>&& names) {
  // Rewrites in place and reuses the vector's storage; "id" under "u" becomes "u.id".
  for (std::string& name : names) name = std::string(qualifier) + "." + name;
  return std::move(names);
}

std::vector<std::string> qualify_column_names(std::string_view qualifier,
                                              std::span<const std::string> names) {
  std::vector<std::string> qualified;
  qualified.reserve(names.size());
  for (const std::string& name : names) qualified.push_back(std::string(qualifier) + "." + name);
  return qualified;
}

std::optional<Predicate> restrict_predicate_to_relation(const Predicate& predicate,
                                                        std::string_view qualifier) {
  return std::visit(
      [&](const auto& node) -> std::optional<Predicate> {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, Predicate::And>) {
          std::optional<Predicate> left = restrict_predicate_to_relation(*node.left, qualifier);
          std::optional<Predicate> right = restrict_predicate_to_relation(*node.right, qualifier);
          if (left && right) {
            return Predicate{Predicate::And{std::move(*left), std::move(*right)}};
          }
          // Dropping a conjunct only weakens the filter, so one kept side is enough; when neither
          // side is kept the result is none.
          return left ? std::move(left) : std::move(right);
        } else if constexpr (std::is_same_v<Node, Predicate::Or>) {
          std::optional<Predicate> left = restrict_predicate_to_relation(*node.left, qualifier);
          // Keeping one side of an Or alone would drop rows kept through the other side, so one
          // missing side drops the whole Or; the right side is not examined once the left is
          // missing.
          if (!left) return std::nullopt;
          std::optional<Predicate> right = restrict_predicate_to_relation(*node.right, qualifier);
          if (!right) return std::nullopt;
          return Predicate{Predicate::Or{std::move(*left), std::move(*right)}};
        } else {
          return restrict_leaf(node, qualifier);
        }
      },
      predicate.node);
}

Result<std::pair<size_t, size_t>> resolve_join_condition(std::span<const std::string> left_names,
                                                         std::span<const std::string> right_names,
                                                         std::string_view first,
                                                         std::string_view second) {
  // Matches are counted in both relations, and the counts decide. For ON a.x = b.y, where only the
  // left has a.x and only the right has b.y, the result is (position of a.x, position of b.y).
  const std::vector<size_t> first_left = find_column_matches(left_names, first);
  const std::vector<size_t> first_right = find_column_matches(right_names, first);
  const std::vector<size_t> second_left = find_column_matches(left_names, second);
  const std::vector<size_t> second_right = find_column_matches(right_names, second);

  // When both pairings would resolve, this order wins.
  if (first_left.size() == 1 && second_right.size() == 1) {
    return std::pair{first_left.front(), second_right.front()};
  }
  // The reversed form, ON b.y = a.x.
  if (second_left.size() == 1 && first_right.size() == 1) {
    return std::pair{second_left.front(), first_right.front()};
  }
  // Ambiguity is reported only when neither pairing resolved; a name that matches twice on one
  // side does not fail a pairing that is unique elsewhere.
  const std::pair<const std::vector<size_t>*, std::string_view> checks[] = {
      {&first_left, first}, {&first_right, first}, {&second_left, second}, {&second_right, second}};
  for (const auto& [matches, name] : checks) {
    if (matches->size() >= 2) {
      return fail(DbError::schema("ambiguous join column `" + std::string(name) + "`"));
    }
  }
  return fail(DbError::schema(
      "JOIN ON must compare one column from the joined relation with one earlier column; could "
      "not resolve `" +
      std::string(first) + " = " + std::string(second) + "`"));
}

}  // namespace zq
