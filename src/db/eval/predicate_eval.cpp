/*
 * Compares SQL values, matches LIKE patterns, resolves column names and evaluates predicate trees
 * on one row under three-valued logic. compare_values and values_equal feed apply_compare_op, and
 * eval_leaf uses all three to judge one leaf against its column's value. eval_predicate looks up
 * each leaf's column by name on every row. resolve_predicate_columns instead resolves every leaf
 * once, left subtree before right, and eval_bound_predicate then reads those positions through a
 * cursor in the same order. The bound path skips the right side of a decided And or Or and moves
 * the cursor past its leaves, so every later leaf still reads its own position. Column resolution
 * is the only source of errors.
 */
#include "db/eval/predicate_eval.h"

#include <algorithm>
#include <cstring>

#include "base/fault.h"
#include "base/unicode.h"

namespace zq {
namespace sql {
namespace {

// Compares the common prefix with memcmp and lets the shorter value sort first on a tie: "ab"
// against "abc" gives n = 2, c = 0, then 2 <=> 3, so less. The n == 0 test means an empty text or
// blob never hands its pointer to memcmp.
std::strong_ordering compare_bytes(const void* a, size_t a_len, const void* b, size_t b_len) {
  const size_t n = std::min(a_len, b_len);
  const int c = n == 0 ? 0 : std::memcmp(a, b, n);
  if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  return a_len <=> b_len;
}

// Int x Decimal: the integer as millionths cannot overflow 128 bits.
std::strong_ordering compare_int_decimal(int64_t i, i128 d) {
  // Scales the integer into the decimal's units before comparing, so Int 2 equals the Decimal
  // whose stored count is 2 * kMillionths.
  return static_cast<i128>(i) * kMillionths <=> d;
}

}  // namespace

std::strong_ordering compare_values(const Value& a, const Value& b) {
  if (a.is_int() && b.is_decimal()) return compare_int_decimal(a.as_int(), b.as_decimal());
  // Reuses the Int-first helper and reverses its answer with 0 <=> x. For Decimal 2.5 against Int
  // 2 the helper gives less for (2, 2.5), and 0 <=> less yields greater.
  if (a.is_decimal() && b.is_int()) return 0 <=> compare_int_decimal(b.as_int(), a.as_decimal());
  // Mixed kinds other than Int and Decimal order by ValueKind's own order; Int and Decimal never
  // reach this line.
  if (a.kind() != b.kind()) return a.kind() <=> b.kind();
  switch (a.kind()) {
    case ValueKind::Null:
      return std::strong_ordering::equal;
    case ValueKind::Int:
      return a.as_int() <=> b.as_int();
    case ValueKind::Decimal:
      return a.as_decimal() <=> b.as_decimal();
    case ValueKind::Text:
      return compare_bytes(a.as_text().data(), a.as_text().size(), b.as_text().data(),
                           b.as_text().size());
    case ValueKind::Blob:
      return compare_bytes(a.as_blob().data(), a.as_blob().size(), b.as_blob().data(),
                           b.as_blob().size());
  }
  return std::strong_ordering::equal;
}

bool values_equal(const Value& a, const Value& b) {
  // Only the mixed numeric pairs need the numeric comparison; every other pair defers to Value's
  // own equality.
  if ((a.is_int() && b.is_decimal()) || (a.is_decimal() && b.is_int())) {
    return sql::compare_values(a, b) == 0;
  }
  return a == b;
}

}  // namespace sql

// Two Ints take the fast path before the Null test, which is sound because an Int is never Null. A
// Null operand yields false, not Unknown; eval_leaf catches Nulls before it calls here.
bool apply_compare_op(const Value& left, CompareOp op, const Value& right) {
  // Two Ints, the usual filter, compare inline.
  if (left.is_int() && right.is_int()) return compare_ints(left.as_int(), op, right.as_int());
  if (left.is_null() || right.is_null()) return false;
  switch (op) {
    case CompareOp::Eq:
      return sql::values_equal(left, right);
    case CompareOp::Ne:
      return !sql::values_equal(left, right);
    case CompareOp::Lt:
      return sql::compare_values(left, right) < 0;
    case CompareOp::Le:
      return sql::compare_values(left, right) <= 0;
    case CompareOp::Gt:
      return sql::compare_values(left, right) > 0;
    case CompareOp::Ge:
      return sql::compare_values(left, right) >= 0;
    case CompareOp::Like:
      // A non-text operand makes both LIKE and NOT LIKE false, so NOT LIKE is not the negation of
      // LIKE for such values.
      return left.is_text() && right.is_text() && match_like(left.as_text(), right.as_text());
    case CompareOp::NotLike:
      return left.is_text() && right.is_text() && !match_like(left.as_text(), right.as_text());
  }
  return false;
}

// Matches with a single remembered '%' and backtracking. On '%' it records the pattern position
// (star) and text position (mark) and advances only the pattern. On a mismatch it moves mark one
// code point on and restarts from there, just after the star. For text "abc" and pattern "%c": '%'
// sets star = 0 and mark = 0. 'a' and then 'b' fail against 'c', so mark becomes 1 and then 2. 'c'
// matches, the text is used up with p at the end, and the result is true.
bool match_like(std::string_view text, std::string_view pattern) {
  // Positions are byte offsets at code-point boundaries; each step consumes one code point.
  size_t t = 0;
  size_t p = 0;
  bool have_star = false;
  size_t star = 0;
  size_t mark = 0;
  char32_t tc = 0;
  char32_t pc = 0;
  while (t < text.size()) {
    const size_t t_len = decode_utf8(text, t, tc);
    // Once the pattern is used up while text remains, the character falls through to the
    // backtracking below.
    if (p < pattern.size()) {
      const size_t p_len = decode_utf8(pattern, p, pc);
      if (pc == U'%') {
        have_star = true;
        star = p;
        mark = t;
        p += p_len;
        continue;
      }
      if (pc == U'_' || pc == tc) {
        t += t_len;
        p += p_len;
        continue;
      }
    }
    // Without an earlier '%' there is nothing to retry, so the first mismatch decides.
    if (!have_star) return false;
    char32_t skipped = 0;
    mark += decode_utf8(text, mark, skipped);
    t = mark;
    p = star + 1;  // '%' is one byte
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

// Suffix matches are sought only when there is no exact match and the name has no qualifier. Name
// "id" against {"users.id", "orders.id"} returns both indexes, which resolve_column then reports
// as ambiguous. The size check keeps the index of the '.' in range.
std::vector<size_t> find_column_matches(std::span<const std::string> column_names,
                                        std::string_view name) {
  std::vector<size_t> matches;
  for (size_t i = 0; i < column_names.size(); ++i) {
    if (column_names[i] == name) matches.push_back(i);
  }
  if (!matches.empty() || name.find('.') != std::string_view::npos) return matches;
  for (size_t i = 0; i < column_names.size(); ++i) {
    const std::string& c = column_names[i];
    if (c.size() > name.size() && c[c.size() - name.size() - 1] == '.' &&
        std::string_view(c).substr(c.size() - name.size()) == name) {
      matches.push_back(i);
    }
  }
  return matches;
}

Result<size_t> resolve_column(std::span<const std::string> column_names, std::string_view name) {
  // The exact match is the common case: one pass without building a list.
  size_t found = column_names.size();
  for (size_t i = 0; i < column_names.size(); ++i) {
    if (column_names[i] != name) continue;
    // A second exact hit fails at once as ambiguous, without scanning the rest.
    if (found != column_names.size()) {
      return fail(DbError::schema("ambiguous column `" + std::string(name) + "`"));
    }
    found = i;
  }
  if (found != column_names.size()) return found;
  // find_column_matches repeats the exact pass, which finds nothing here, so only suffix matches
  // come back.
  const std::vector<size_t> matches = find_column_matches(column_names, name);
  if (matches.empty()) return fail(DbError::schema("no column `" + std::string(name) + "`"));
  if (matches.size() > 1) {
    return fail(DbError::schema("ambiguous column `" + std::string(name) + "`"));
  }
  return matches.front();
}

Status validate_predicate_columns(std::span<const std::string> column_names,
                                  const Predicate& predicate) {
  // Walks both sides of each And and Or, left first; ZQ_TRY stops at the first leaf whose column
  // fails to resolve.
  return std::visit(
      [&](const auto& node) -> Status {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, Predicate::And> || std::is_same_v<Node, Predicate::Or>) {
          ZQ_TRY(validate_predicate_columns(column_names, *node.left));
          return validate_predicate_columns(column_names, *node.right);
        } else {
          ZQ_TRY(resolve_column(column_names, node.column));
          return ok();
        }
      },
      predicate.node);
}

namespace {

Result<const Value*> column_value(std::span<const std::string> column_names,
                                  std::span<const Value> values, std::string_view name) {
  // The returned pointer points into `values` and is valid only while that row storage lives.
  ZQ_ASSIGN_OR_RETURN(const size_t index, resolve_column(column_names, name));
  ZQ_INVARIANT(index < values.size(), "a row holds a value for every column of its relation");
  return &values[index];
}

Truth truth_of(bool b) {
  return b ? Truth::True : Truth::False;
}

Truth flip_if(Truth t, bool negated) {
  // NOT leaves Unknown as Unknown.
  if (!negated || t == Truth::Unknown) return t;
  return t == Truth::True ? Truth::False : Truth::True;
}

Truth combine_and(Truth l, Truth r) {
  // False wins over Unknown: False AND Unknown is False, and True AND Unknown is Unknown.
  if (l == Truth::False || r == Truth::False) return Truth::False;
  if (l == Truth::Unknown || r == Truth::Unknown) return Truth::Unknown;
  return Truth::True;
}

Truth combine_or(Truth l, Truth r) {
  // True wins over Unknown: True OR Unknown is True, and False OR Unknown is Unknown.
  if (l == Truth::True || r == Truth::True) return Truth::True;
  if (l == Truth::Unknown || r == Truth::Unknown) return Truth::Unknown;
  return Truth::False;
}

// One leaf on the value of its column; shared by the named and the bound evaluation.
template <typename Node>
Truth eval_leaf(const Node& node, const Value& v) {
  if constexpr (std::is_same_v<Node, Predicate::Compare>) {
    // A Null on either side makes the comparison Unknown. Compare leaves carry no negation here;
    // NOT LIKE and Ne come through op.
    if (v.is_null() || node.value.is_null()) return Truth::Unknown;
    return truth_of(apply_compare_op(v, node.op, node.value));
  } else if constexpr (std::is_same_v<Node, Predicate::In>) {
    // IN follows SQL's rules. Any equal member decides, even if the list holds Nulls. With no
    // equal member, a Null member makes the answer Unknown for both IN and NOT IN. So 1 IN (1,
    // NULL) is True, 3 IN (1, NULL) is Unknown, and 3 NOT IN (1, NULL) is also Unknown.
    if (v.is_null()) return Truth::Unknown;
    bool saw_null = false;
    for (const Value& member : node.values) {
      if (member.is_null()) {
        saw_null = true;
        continue;
      }
      if (sql::values_equal(v, member)) return flip_if(Truth::True, node.negated);
    }
    if (saw_null) return Truth::Unknown;
    return flip_if(Truth::False, node.negated);
  } else if constexpr (std::is_same_v<Node, Predicate::Between>) {
    if (v.is_null() || node.low.is_null() || node.high.is_null()) return Truth::Unknown;
    // Both bounds are inclusive. A low bound above the high one makes inside false, so BETWEEN
    // gives False and NOT BETWEEN gives True.
    const bool inside =
        sql::compare_values(v, node.low) >= 0 && sql::compare_values(v, node.high) <= 0;
    return flip_if(truth_of(inside), node.negated);
  } else {
    static_assert(std::is_same_v<Node, Predicate::IsNull>);
    // IS NULL is never Unknown: a Null value gives True, and the negated form gives False.
    return flip_if(truth_of(v.is_null()), node.negated);
  }
}

Status collect_positions(std::span<const std::string> column_names, const Predicate& predicate,
                         std::vector<size_t>& out) {
  return std::visit(
      [&](const auto& node) -> Status {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, Predicate::And> || std::is_same_v<Node, Predicate::Or>) {
          // Resolves the left subtree before the right, the order eval_bound reads positions in;
          // any other order would pair leaves with the wrong columns.
          ZQ_TRY(collect_positions(column_names, *node.left, out));
          return collect_positions(column_names, *node.right, out);
        } else {
          ZQ_ASSIGN_OR_RETURN(const size_t position, resolve_column(column_names, node.column));
          out.push_back(position);
          return ok();
        }
      },
      predicate.node);
}

// `next` walks the positions in leaf order; every leaf is evaluated, as in eval_predicate.
// The leaves of a subtree: the positions a skipped subtree would have used.
size_t leaf_count(const Predicate& predicate) {
  // Counts recursively, so each skip costs time in proportion to the size of the skipped subtree.
  if (const auto* a = std::get_if<Predicate::And>(&predicate.node)) {
    return leaf_count(*a->left) + leaf_count(*a->right);
  }
  if (const auto* o = std::get_if<Predicate::Or>(&predicate.node)) {
    return leaf_count(*o->left) + leaf_count(*o->right);
  }
  return 1;
}

// A False left side decides an AND and a True one an OR whatever the right side gives (Unknown
// included), so the right side is then skipped, its positions passed over.
Truth eval_bound(const Predicate& predicate, std::span<const size_t> positions,
                 std::span<const Value> values, size_t& next) {
  return std::visit(
      [&](const auto& node) -> Truth {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, Predicate::And>) {
          const Truth l = eval_bound(*node.left, positions, values, next);
          if (l == Truth::False) {
            // Moves the cursor past the skipped right side so that later leaves read their own
            // positions. In (a=1 AND b=2) OR c=3 with positions [pa, pb, pc], a False a=1 moves
            // next from 1 to 2, so c=3 reads pc, not pb.
            next += leaf_count(*node.right);
            return Truth::False;
          }
          return combine_and(l, eval_bound(*node.right, positions, values, next));
        } else if constexpr (std::is_same_v<Node, Predicate::Or>) {
          const Truth l = eval_bound(*node.left, positions, values, next);
          if (l == Truth::True) {
            next += leaf_count(*node.right);
            return Truth::True;
          }
          return combine_or(l, eval_bound(*node.right, positions, values, next));
        } else {
          ZQ_INVARIANT(next < positions.size(), "a bound predicate has a position for every leaf");
          // next advances exactly once per leaf that is evaluated, which keeps it in step with
          // collect_positions.
          const size_t position = positions[next++];
          ZQ_INVARIANT(position < values.size(),
                       "a row holds a value for every column of its relation");
          return eval_leaf(node, values[position]);
        }
      },
      predicate.node);
}

}  // namespace

Result<std::vector<size_t>> resolve_predicate_columns(std::span<const std::string> column_names,
                                                      const Predicate& predicate) {
  std::vector<size_t> positions;
  // On a failure the partly filled vector is dropped and only the error comes back.
  ZQ_TRY(collect_positions(column_names, predicate, positions));
  return positions;
}

Truth eval_bound_predicate(const Predicate& predicate, std::span<const size_t> positions,
                           std::span<const Value> values) {
  // The cursor starts at 0 for each row, so one positions vector serves every row of a scan.
  size_t next = 0;
  return eval_bound(predicate, positions, values, next);
}

Result<Truth> eval_predicate(const Predicate& predicate, std::span<const std::string> column_names,
                             std::span<const Value> values) {
  return std::visit(
      [&](const auto& node) -> Result<Truth> {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, Predicate::And>) {
          ZQ_ASSIGN_OR_RETURN(const Truth l, eval_predicate(*node.left, column_names, values));
          ZQ_ASSIGN_OR_RETURN(const Truth r, eval_predicate(*node.right, column_names, values));
          // combine_and returns False for a False left whatever r is, and combine_or returns True
          // for a True left, so this path and eval_bound's short cut give the same truth.
          return combine_and(l, r);
        } else if constexpr (std::is_same_v<Node, Predicate::Or>) {
          ZQ_ASSIGN_OR_RETURN(const Truth l, eval_predicate(*node.left, column_names, values));
          ZQ_ASSIGN_OR_RETURN(const Truth r, eval_predicate(*node.right, column_names, values));
          return combine_or(l, r);
        } else {
          ZQ_ASSIGN_OR_RETURN(const Value* v, column_value(column_names, values, node.column));
          return eval_leaf(node, *v);
        }
      },
      predicate.node);
}

}  // namespace zq
