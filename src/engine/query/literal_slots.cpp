/*
 * Collects pointers to the literal Values of a parsed statement, in reading order, so they can be
 * replaced without parsing again. collect_literal_slots picks the statement kind and gathers its
 * row values or SET value. It hands any predicate to collect_predicate, which walks the Predicate
 * variant recursively. The pointers point into the statement's own vectors and nodes, so they stay
 * valid only while those are not resized, moved or destroyed.
 */
#include "engine/query/literal_slots.h"

#include <variant>

namespace zq {

namespace {

// In reading order: a term's literals left to right, AND and OR left operand first.
void collect_predicate(Predicate& predicate, std::vector<Value*>& slots) {
  std::visit(
      [&](auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Predicate::Compare>) {
          slots.push_back(&node.value);
        } else if constexpr (std::is_same_v<T, Predicate::In>) {
          for (Value& v : node.values) slots.push_back(&v);
        } else if constexpr (std::is_same_v<T, Predicate::Between>) {
          slots.push_back(&node.low);
          slots.push_back(&node.high);
        } else if constexpr (std::is_same_v<T, Predicate::IsNull>) {
          // no literal
        } else {
          // The else branch takes every alternative not named above (the And and Or nodes), so any
          // such alternative must have `left` and `right` or this does not compile.
          collect_predicate(*node.left, slots);
          collect_predicate(*node.right, slots);
        }
      },
      predicate.node);
}

}  // namespace

bool collect_literal_slots(Statement& statement, std::vector<Value*>& slots) {
  if (auto* insert = statement.get_if<Statement::InsertRow>()) {
    for (Value& v : insert->values) slots.push_back(&v);
    return true;
  }
  if (auto* insert = statement.get_if<Statement::InsertRows>()) {
    for (auto& row : insert->rows) {
      for (Value& v : row) slots.push_back(&v);
    }
    return true;
  }
  if (auto* insert = statement.get_if<Statement::InsertWithColumns>()) {
    for (auto& row : insert->rows) {
      for (auto& v : row) {
        if (v) slots.push_back(&*v);  // an absent entry is DEFAULT, not a literal
      }
    }
    return true;
  }
  // The SET value is written before WHERE, so it comes before the predicate's literals.
  if (auto* update = statement.get_if<Statement::UpdateSet>()) {
    slots.push_back(&update->value);
    collect_predicate(update->predicate, slots);
    return true;
  }
  if (auto* update = statement.get_if<Statement::UpdateSetDefault>()) {
    collect_predicate(update->predicate, slots);
    return true;
  }
  if (auto* erase = statement.get_if<Statement::Delete>()) {
    collect_predicate(erase->predicate, slots);
    return true;
  }
  if (auto* select = statement.get_if<Statement::SelectSimple>()) {
    // A SELECT without WHERE adds nothing but still reports the kind as covered.
    if (select->predicate) collect_predicate(*select->predicate, slots);
    return true;
  }
  return false;
}

}  // namespace zq
