#include "db/eval/compiled_predicate.h"

#include <variant>

#include "base/fault.h"

namespace zq {
namespace {

Truth truth_of(bool b) {
  return b ? Truth::True : Truth::False;
}

}  // namespace

Result<CompiledPredicate> CompiledPredicate::compile(std::span<const std::string> column_names,
                                                     const Predicate& predicate) {
  CompiledPredicate compiled;
  ZQ_TRY(compiled.append(column_names, predicate));
  for (const Node& node : compiled.nodes_) {
    if (node.kind == Kind::IntCompare) {
      compiled.conjunction_.push_back(Conjunct{node.position, node.op, node.literal});
    } else if (node.kind != Kind::And) {
      compiled.conjunction_.clear();
      break;
    }
  }
  return compiled;
}

// Prefix order: a node, then its left side, then its right side; leaves resolved left to right,
// as resolve_predicate_columns resolves them.
Status CompiledPredicate::append(std::span<const std::string> column_names,
                                 const Predicate& predicate) {
  const auto* both = std::get_if<Predicate::And>(&predicate.node);
  const auto* either = std::get_if<Predicate::Or>(&predicate.node);
  if (both != nullptr || either != nullptr) {
    const size_t at = nodes_.size();
    nodes_.push_back(Node{both != nullptr ? Kind::And : Kind::Or});
    ZQ_TRY(append(column_names, both != nullptr ? *both->left : *either->left));
    nodes_[at].right = static_cast<uint32_t>(nodes_.size());
    return append(column_names, both != nullptr ? *both->right : *either->right);
  }
  Node node;
  node.leaf = &predicate;
  const std::string* column = nullptr;
  if (const auto* c = std::get_if<Predicate::Compare>(&predicate.node)) column = &c->column;
  if (const auto* i = std::get_if<Predicate::In>(&predicate.node)) column = &i->column;
  if (const auto* b = std::get_if<Predicate::Between>(&predicate.node)) column = &b->column;
  if (const auto* n = std::get_if<Predicate::IsNull>(&predicate.node)) column = &n->column;
  ZQ_INVARIANT(column != nullptr, "every leaf names a column");
  ZQ_ASSIGN_OR_RETURN(node.position, resolve_column(column_names, *column));
  if (const auto* compare = std::get_if<Predicate::Compare>(&predicate.node);
      compare != nullptr && compare->value.is_int() && compare->op != CompareOp::Like &&
      compare->op != CompareOp::NotLike) {
    node.kind = Kind::IntCompare;
    node.op = compare->op;
    node.literal = compare->value.as_int();
    has_int_compare_ = true;
  }
  nodes_.push_back(node);
  return ok();
}

// An Int comparison of an Int value: its truth, without a call. False when the node is another
// kind or the row's value is not an Int (the caller then evaluates the node in full).
inline bool judge_int_inline(const CompiledPredicate::Node& node, std::span<const Value> values,
                             Truth& truth) {
  if (node.kind != CompiledPredicate::Kind::IntCompare) return false;
  ZQ_INVARIANT(node.position < values.size(),
               "a row holds a value for every column of its relation");
  const Value& v = values[node.position];
  if (!v.is_int()) return false;
  truth = truth_of(compare_ints(v.as_int(), node.op, node.literal));
  return true;
}

Truth CompiledPredicate::eval_node(uint32_t index, std::span<const Value> values) const {
  const Node& node = nodes_[index];
  Truth truth = Truth::Unknown;
  if (judge_int_inline(node, values, truth)) return truth;
  // Each side of an And or Or is judged inline when it is an Int comparison of an Int.
  const auto side = [&](uint32_t at) {
    Truth t = Truth::Unknown;
    return judge_int_inline(nodes_[at], values, t) ? t : eval_node(at, values);
  };
  if (node.kind == Kind::And) {
    const Truth l = side(index + 1);
    if (l == Truth::False) return Truth::False;
    const Truth r = side(node.right);
    if (r == Truth::False) return Truth::False;
    return l == Truth::Unknown || r == Truth::Unknown ? Truth::Unknown : Truth::True;
  }
  if (node.kind == Kind::Or) {
    const Truth l = side(index + 1);
    if (l == Truth::True) return Truth::True;
    const Truth r = side(node.right);
    if (r == Truth::True) return Truth::True;
    return l == Truth::Unknown || r == Truth::Unknown ? Truth::Unknown : Truth::False;
  }
  // Null, Decimal, Text and Blob values of an Int comparison, and every other leaf.
  return eval_bound_predicate(*node.leaf, std::span<const size_t>(&node.position, 1), values);
}

// One False comparison makes the And False whatever its other sides are; a value that is not
// an Int sends the row to the tree walk, which judges it as eval_node always does.
Truth CompiledPredicate::eval_conjunction(std::span<const Value> values) const {
  for (const Conjunct& c : conjunction_) {
    ZQ_INVARIANT(c.position < values.size(),
                 "a row holds a value for every column of its relation");
    const Value& v = values[c.position];
    if (!v.is_int()) return eval_node(0, values);
    if (!compare_ints(v.as_int(), c.op, c.literal)) return Truth::False;
  }
  return Truth::True;
}

// Kleene's And and Or over {False, True, Open}, Open standing for a truth not yet known: a
// side that is False (And) or True (Or) settles the node whatever the other side is.
CompiledPredicate::Verdict CompiledPredicate::judge_node(uint32_t index,
                                                         const RecordFields& fields) const {
  const Node& node = nodes_[index];
  switch (node.kind) {
    case Kind::IntCompare: {
      int64_t v = 0;
      if (!fields.int_at(node.position, v)) return Verdict::Open;
      return compare_ints(v, node.op, node.literal) ? Verdict::True : Verdict::False;
    }
    case Kind::And: {
      const Verdict l = judge_node(index + 1, fields);
      if (l == Verdict::False) return Verdict::False;
      const Verdict r = judge_node(node.right, fields);
      if (r == Verdict::False) return Verdict::False;
      return l == Verdict::Open || r == Verdict::Open ? Verdict::Open : Verdict::True;
    }
    case Kind::Or: {
      const Verdict l = judge_node(index + 1, fields);
      if (l == Verdict::True) return Verdict::True;
      const Verdict r = judge_node(node.right, fields);
      if (r == Verdict::True) return Verdict::True;
      return l == Verdict::Open || r == Verdict::Open ? Verdict::Open : Verdict::False;
    }
    case Kind::Leaf:
      break;
  }
  return Verdict::Open;
}

}  // namespace zq
