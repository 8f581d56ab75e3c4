#include "engine/query/predicate.h"

namespace zq {

const char* compare_op_name(CompareOp op) {
  static constexpr const char* kNames[] = {"Eq", "Ne", "Lt", "Le", "Gt", "Ge", "Like", "NotLike"};
  return kNames[static_cast<size_t>(op)];
}

Predicate make_equality_predicate(std::string column, Value value) {
  return Predicate{Predicate::Compare{std::move(column), CompareOp::Eq, std::move(value)}};
}

}  // namespace zq
