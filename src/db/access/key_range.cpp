/*
 * Maps a WHERE comparison onto the key ranges of a column index that can hold keys for which it is
 * true. make_index_bound gives the range a comparison writes, intersect_key_ranges narrows two
 * ranges through higher_lower and lower_upper and drops an empty result by key_range_empty, and
 * comparison_key_ranges splits a numeric literal into an Int range (int_key_range, worked in
 * millionths), a Decimal range and, for > and >=, the keys above every Decimal.
 * collect_index_ranges gathers these per column through collect_into.
 */
#include "db/access/key_range.h"

#include <limits>

namespace zq {
namespace {

using Kind = KeyBound::Kind;

// Held as i128 so that q - 1 and q + 1 in int_key_range can step past the 64-bit range before the
// clamp without overflowing.
constexpr i128 kI64Min = std::numeric_limits<int64_t>::min();
constexpr i128 kI64Max = std::numeric_limits<int64_t>::max();

// Of two lower bounds the one admitting fewer keys: Unbounded is lowest; on equal values an
// Excluded bound is the higher.
const KeyBound& higher_lower(const KeyBound& a, const KeyBound& b) {
  if (a.kind == Kind::Unbounded) return b;
  if (b.kind == Kind::Unbounded) return a;
  const auto order = compare_values(a.value, b.value);
  if (order != 0) return order > 0 ? a : b;
  return a.kind == Kind::Excluded ? a : b;
}

// Of two upper bounds the one admitting fewer keys: Unbounded is highest; on equal values an
// Excluded bound is the lower.
const KeyBound& lower_upper(const KeyBound& a, const KeyBound& b) {
  if (a.kind == Kind::Unbounded) return b;
  if (b.kind == Kind::Unbounded) return a;
  const auto order = compare_values(a.value, b.value);
  if (order != 0) return order < 0 ? a : b;
  return a.kind == Kind::Excluded ? a : b;
}

// Division truncates toward zero, so a negative m with a remainder is stepped down one: m =
// -kMillionths - 1 truncates to -1 and becomes -2, the largest integer not above m / kMillionths.
i128 floor_div_millionths(i128 m) {
  i128 q = m / kMillionths;
  if (m % kMillionths != 0 && m < 0) q -= 1;
  return q;
}

// The Int keys of a numeric comparison with m millionths, clamped to the 64-bit range.
std::optional<KeyRange> int_key_range(CompareOp op, i128 m) {
  const i128 q = floor_div_millionths(m);
  // True when the literal is a whole number, so q is the literal itself rather than the integer
  // just below it.
  const bool exact = m % kMillionths == 0;
  i128 lo = kI64Min;
  i128 hi = kI64Max;
  switch (op) {
    case CompareOp::Eq:
      // A literal with a fraction equals no Int key.
      if (!exact) return std::nullopt;
      lo = hi = q;
      break;
    case CompareOp::Lt:
      // For an exact literal 3, q = 3 fails x < 3, so hi = 2; for 2.5, q = 2 already lies below it
      // and is kept.
      hi = exact ? q - 1 : q;
      break;
    case CompareOp::Le:
      hi = q;
      break;
    case CompareOp::Gt:
      // Both 2.5 and 3 need the next integer above q: lo = 3 and lo = 4.
      lo = q + 1;
      break;
    case CompareOp::Ge:
      // For 2.5, q = 2 is below the literal, so lo = 3; for an exact 3, lo = 3.
      lo = exact ? q : q + 1;
      break;
    default:
      return std::nullopt;
  }
  if (lo < kI64Min) lo = kI64Min;
  if (hi > kI64Max) hi = kI64Max;
  // A literal beyond the 64-bit range leaves no key: Gt with q = kI64Max gives lo = kI64Max + 1
  // against hi = kI64Max.
  if (lo > hi) return std::nullopt;
  return KeyRange{KeyBound::included(Value::integer(static_cast<int64_t>(lo))),
                  KeyBound::included(Value::integer(static_cast<int64_t>(hi)))};
}

// Recurses only through And; an Or, In, IsNull or a Compare with no ranges (Ne, Like, NotLike)
// adds nothing.
void collect_into(const Predicate& predicate, std::vector<ColumnKeyRanges>& out) {
  if (const auto* a = std::get_if<Predicate::And>(&predicate.node)) {
    collect_into(*a->left, out);
    collect_into(*a->right, out);
  } else if (const auto* c = std::get_if<Predicate::Compare>(&predicate.node)) {
    if (auto ranges = comparison_key_ranges(c->op, c->value)) {
      out.push_back(ColumnKeyRanges{c->column, std::move(*ranges)});
    }
  } else if (const auto* b = std::get_if<Predicate::Between>(&predicate.node)) {
    if (b->negated) return;
    // Ge and Le always write a range, so both optionals hold a list here.
    const auto lows = comparison_key_ranges(CompareOp::Ge, b->low);
    const auto highs = comparison_key_ranges(CompareOp::Le, b->high);
    ColumnKeyRanges entry{b->column, {}};
    // Every low range is intersected with every high one because a numeric bound maps to separate
    // Int, Decimal and text ranges; a pair of different variants comes out empty and is skipped.
    // The entry is pushed even when no pair intersects.
    for (const KeyRange& low : *lows) {
      for (const KeyRange& high : *highs) {
        if (auto both = intersect_key_ranges(low, high)) entry.ranges.push_back(std::move(*both));
      }
    }
    out.push_back(std::move(entry));
  }
}

}  // namespace

bool key_range_empty(const KeyRange& range) {
  // A side without a bound can never cross the other, so the range is not empty.
  if (range.lower.kind == Kind::Unbounded || range.upper.kind == Kind::Unbounded) return false;
  const auto order = compare_values(range.lower.value, range.upper.value);
  if (order > 0) return true;
  return order == 0 && (range.lower.kind == Kind::Excluded || range.upper.kind == Kind::Excluded);
}

std::optional<KeyRange> make_index_bound(CompareOp op, const Value& value) {
  switch (op) {
    case CompareOp::Eq:
      return KeyRange{KeyBound::included(value), KeyBound::included(value)};
    case CompareOp::Lt:
      return KeyRange{KeyBound::unbounded(), KeyBound::excluded(value)};
    case CompareOp::Le:
      return KeyRange{KeyBound::unbounded(), KeyBound::included(value)};
    case CompareOp::Gt:
      return KeyRange{KeyBound::excluded(value), KeyBound::unbounded()};
    case CompareOp::Ge:
      return KeyRange{KeyBound::included(value), KeyBound::unbounded()};
    case CompareOp::Ne:
    case CompareOp::Like:
    case CompareOp::NotLike:
      break;
  }
  return std::nullopt;
}

std::optional<KeyRange> intersect_key_ranges(const KeyRange& a, const KeyRange& b) {
  KeyRange out{higher_lower(a.lower, b.lower), lower_upper(a.upper, b.upper)};
  if (key_range_empty(out)) return std::nullopt;
  return out;
}

std::optional<std::vector<KeyRange>> comparison_key_ranges(CompareOp op, const Value& literal) {
  std::optional<KeyRange> written = make_index_bound(op, literal);
  if (!written) return std::nullopt;
  std::vector<KeyRange> ranges;
  // A comparison with Null is never true, so no key is listed.
  if (literal.is_null()) return ranges;

  if (literal.is_text() || literal.is_blob()) {
    // Lt and Le write a range unbounded below, which would reach the Null keys at the bottom of
    // the storage order; excluding Null keeps them out.
    const KeyRange above_null{KeyBound::excluded(Value::null()), KeyBound::unbounded()};
    if (auto r = intersect_key_ranges(*written, above_null)) ranges.push_back(std::move(*r));
    return ranges;
  }

  // i128 keeps the scaled Int from overflowing; a Decimal's value is used as millionths as it
  // stands.
  const i128 m = literal.is_int() ? i128{literal.as_int()} * kMillionths : literal.as_decimal();
  if (auto ints = int_key_range(op, m)) ranges.push_back(std::move(*ints));
  // Confines the Decimal range to Decimal keys: Lt 2 writes (unbounded, Decimal 2) and becomes
  // [Decimal kI128Min, Decimal 2), leaving Int keys to the Int range.
  const KeyRange all_decimals{KeyBound::included(Value::decimal(kI128Min)),
                              KeyBound::included(Value::decimal(kI128Max))};
  const std::optional<KeyRange> decimal_written = make_index_bound(op, Value::decimal(m));
  if (auto decimals = intersect_key_ranges(*decimal_written, all_decimals)) {
    ranges.push_back(std::move(*decimals));
  }
  // Text and Blob keys compare above any number, so > and >= also take every key above the largest
  // Decimal.
  if (op == CompareOp::Gt || op == CompareOp::Ge) {
    ranges.push_back(KeyRange{KeyBound::excluded(Value::decimal(kI128Max)), KeyBound::unbounded()});
  }
  return ranges;
}

std::vector<ColumnKeyRanges> collect_index_ranges(const Predicate& predicate) {
  std::vector<ColumnKeyRanges> out;
  collect_into(predicate, out);
  return out;
}

}  // namespace zq
