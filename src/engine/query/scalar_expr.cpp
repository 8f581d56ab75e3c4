/*
 * Maps a ScalarFunction to its upper-case SQL name through a table kept in enumerator order.
 */
#include "engine/query/scalar_expr.h"

namespace zq {

const char* scalar_function_name(ScalarFunction function) {
  static constexpr const char* kNames[] = {"LOWER", "UPPER",    "TRIM",  "LENGTH",
                                           "ABS",   "COALESCE", "NULLIF"};
  return kNames[static_cast<size_t>(function)];
}

}  // namespace zq
