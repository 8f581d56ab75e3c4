// CompiledPredicate: a WHERE predicate prepared once for a scan that judges many rows. Its
// leaves are bound to column positions and its nodes laid out in one array in evaluation order,
// each And and Or knowing where its right side starts, so a row is judged by a short walk over
// the array: no name lookup, no variant dispatch over the syntax tree, no counting of the
// leaves a short-circuit passes over. A comparison of a column with an Int literal (the usual
// filter) compares inline when the row's value is an Int; every other leaf is evaluated by the
// predicate evaluator itself (predicate_eval.h), so both give the same truth for every row.
//
// Keeps pointers into the Predicate it was compiled from, which must outlive it. Pure: judging
// a row changes nothing and allocates nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "db/eval/predicate_eval.h"
#include "engine/query/predicate.h"
#include "storage/record_fields.h"
#include "storage/value.h"

namespace zq {

class CompiledPredicate {
 public:
  // The column errors of resolve_predicate_columns, in its order.
  static Result<CompiledPredicate> compile(std::span<const std::string> column_names,
                                           const Predicate& predicate);

  // The truth eval_predicate gives for this row (And and Or short-circuit as in
  // eval_bound_predicate, which gives the same truth under three-valued logic). A predicate of
  // Int comparisons joined by And is judged by one loop while the row's values are Ints.
  // REQUIRES: `values` holds a value at every column the predicate names.
  Truth eval(std::span<const Value> values) const {
    return conjunction_.empty() ? eval_node(0, values) : eval_conjunction(values);
  }

  // What the Int comparisons alone say about a row whose fields are located in its record but
  // not decoded: True or False when they settle eval's answer for that row, Open when it needs
  // a leaf that is not an Int comparison of an Int field (the caller then decodes the row and
  // calls eval). A row this judges False is one eval judges False.
  // REQUIRES: the fields hold every column the predicate names.
  enum class Verdict : uint8_t { False, True, Open };
  Verdict judge(const RecordFields& fields) const {
    if (conjunction_.empty()) return judge_node(0, fields);
    Verdict verdict = Verdict::True;
    for (const Conjunct& c : conjunction_) {
      int64_t v = 0;
      if (!fields.int_at(c.position, v)) {
        verdict = Verdict::Open;
      } else if (!compare_ints(v, c.op, c.literal)) {
        return Verdict::False;
      }
    }
    return verdict;
  }
  // Whether judge can settle anything: the predicate has an Int comparison.
  bool judges_fields() const { return has_int_compare_; }

  // The array's nodes (public only for the evaluator's inline helpers).
  enum class Kind : uint8_t { And, Or, IntCompare, Leaf };
  struct Node {
    Kind kind = Kind::Leaf;
    CompareOp op = CompareOp::Eq;  // IntCompare
    uint32_t right = 0;            // And, Or: the right side's node (the left one is next)
    size_t position = 0;           // leaves: the column's position in the row
    int64_t literal = 0;           // IntCompare
    const Predicate* leaf = nullptr;  // leaves: the syntax node
  };

 private:
  Status append(std::span<const std::string> column_names, const Predicate& predicate);
  Truth eval_node(uint32_t index, std::span<const Value> values) const;
  Truth eval_conjunction(std::span<const Value> values) const;
  Verdict judge_node(uint32_t index, const RecordFields& fields) const;

  // A predicate that is nothing but Int comparisons joined by And, as a flat list (else empty):
  // judged by one loop.
  struct Conjunct {
    size_t position = 0;
    CompareOp op = CompareOp::Eq;
    int64_t literal = 0;
  };

  std::vector<Node> nodes_;
  std::vector<Conjunct> conjunction_;
  bool has_int_compare_ = false;
};

}  // namespace zq
