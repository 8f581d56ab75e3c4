// Key ranges over a column index: which keys a WHERE comparison can be true for, expressed in
// the index's own key order, so that the index planner can read only those keys.
//
// The index orders keys by the storage order of Value (variant first: Null < Int < Decimal <
// Text < Blob), while a comparison orders mixed variants by variant but compares an Int with a
// Decimal numerically. A numeric literal therefore maps to up to three ranges: the Int keys, the
// Decimal keys and (for > and >=) every Text and Blob key. A range never holds a Null key unless
// it is written with one, since a comparison with Null is never true. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/query/predicate.h"
#include "storage/value.h"

namespace zq {

struct KeyBound {
  enum class Kind : uint8_t { Included, Excluded, Unbounded };
  Kind kind = Kind::Unbounded;
  Value value;  // Null when unbounded

  static KeyBound included(Value v) { return {Kind::Included, std::move(v)}; }
  static KeyBound excluded(Value v) { return {Kind::Excluded, std::move(v)}; }
  static KeyBound unbounded() { return {}; }
  bool operator==(const KeyBound&) const = default;
};

struct KeyRange {
  KeyBound lower;
  KeyBound upper;
  bool operator==(const KeyRange&) const = default;
};

// Empty when the lower value lies above the upper one, or both are equal and either is Excluded.
bool key_range_empty(const KeyRange& range);

// Eq [v, v]; Lt (unbounded, v); Le (unbounded, v]; Gt (v, unbounded); Ge [v, unbounded);
// none for Ne, Like and NotLike.
std::optional<KeyRange> make_index_bound(CompareOp op, const Value& value);

// The higher lower bound and the lower upper bound; none when the result is empty.
std::optional<KeyRange> intersect_key_ranges(const KeyRange& a, const KeyRange& b);

// The ranges holding exactly the keys k for which apply_compare_op(k, op, literal) is true;
// none for Ne, Like and NotLike; an empty list for a Null literal.
std::optional<std::vector<KeyRange>> comparison_key_ranges(CompareOp op, const Value& literal);

// The ranges one conjunct of a WHERE puts on one column, as written.
struct ColumnKeyRanges {
  std::string column;
  std::vector<KeyRange> ranges;
  bool operator==(const ColumnKeyRanges&) const = default;
};

// Walks only through And (left side first): a Compare contributes its comparison_key_ranges, a
// non-negated Between the non-empty intersections of its >= low and <= high ranges. Nothing
// below an Or, and no In, IsNull, negated Between, <>, LIKE or NOT LIKE contributes.
std::vector<ColumnKeyRanges> collect_index_ranges(const Predicate& predicate);

}  // namespace zq
