// Predicate evaluation: how the executor compares two values in SQL, matches a text against a
// LIKE pattern, finds a column named in a statement among a relation's columns, and decides
// under three-valued logic whether one row satisfies a Predicate.
//
// Two orders of Value exist. The storage order (storage/value.h: variant first, so every Int
// sorts before every Decimal) serves index keys, ORDER BY, DISTINCT and group keys. The SQL
// comparison here compares an Int with a Decimal numerically and serves predicates, BETWEEN,
// IN, MIN/MAX, UNIQUE checks and join keys; it lives in namespace zq::sql so the two can never
// be confused at a call site.
//
// Everything here is pure: it reads its arguments and changes nothing. Comparisons allocate
// nothing; LIKE walks both texts by code point in place. Depends only on storage values and the
// predicate syntax tree.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/query/predicate.h"
#include "storage/value.h"

namespace zq {

enum class Truth : uint8_t { False, True, Unknown };

namespace sql {

// Int against Decimal numerically (the integer as millionths, exact in 128 bits); any other pair
// of variants by variant order; same variants by value, texts and blobs bytewise, then shorter
// first.
std::strong_ordering compare_values(const Value& a, const Value& b);
// SQL equality: Int and Decimal by value; same variants by value or bytes (Null = Null is true);
// every other pair unequal.
bool values_equal(const Value& a, const Value& b);

}  // namespace sql

// One comparison of a row value (left) with a literal (right; the pattern for LIKE). False when
// either is Null; LIKE and NOT LIKE are both false unless both are texts.
bool apply_compare_op(const Value& left, CompareOp op, const Value& right);

// apply_compare_op for two Ints (LIKE never matches a non-text).
inline bool compare_ints(int64_t l, CompareOp op, int64_t r) {
  switch (op) {
    case CompareOp::Eq:
      return l == r;
    case CompareOp::Ne:
      return l != r;
    case CompareOp::Lt:
      return l < r;
    case CompareOp::Le:
      return l <= r;
    case CompareOp::Gt:
      return l > r;
    case CompareOp::Ge:
      return l >= r;
    case CompareOp::Like:
    case CompareOp::NotLike:
      return false;
  }
  return false;
}

// Whole-text match by code point: % any run, _ exactly one character, everything else itself;
// case-sensitive, no escape character.
bool match_like(std::string_view text, std::string_view pattern);

// The indexes of the column names byte-identical to `name`; when there is none and `name` holds
// no '.', those ending in '.' + name instead.
std::vector<size_t> find_column_matches(std::span<const std::string> column_names,
                                        std::string_view name);
// Exactly one match: its index. Schema "no column `{}`" / "ambiguous column `{}`" otherwise.
Result<size_t> resolve_column(std::span<const std::string> column_names, std::string_view name);

// Resolves every leaf's column, left subtree before right; the first failure is returned.
Status validate_predicate_columns(std::span<const std::string> column_names,
                                  const Predicate& predicate);

// The positions of the predicate's leaf columns, resolved once for a whole scan: one per leaf,
// left subtree before right, the order validate_predicate_columns resolves them in (and with
// its first failure).
Result<std::vector<size_t>> resolve_predicate_columns(std::span<const std::string> column_names,
                                                      const Predicate& predicate);

// eval_predicate with the leaf columns already resolved: the same truth for every row, with no
// name lookup and no error.
// REQUIRES: `positions` comes from resolve_predicate_columns for this predicate, and `values`
// holds a value at every position.
Truth eval_bound_predicate(const Predicate& predicate, std::span<const size_t> positions,
                           std::span<const Value> values);

// Three-valued evaluation of `predicate` on one row. Both sides of And and Or are evaluated
// (their columns resolved) whatever the left side gave. A row filter keeps the row only on True.
// REQUIRES: `values` has a value for every column name.
Result<Truth> eval_predicate(const Predicate& predicate, std::span<const std::string> column_names,
                             std::span<const Value> values);

}  // namespace zq
