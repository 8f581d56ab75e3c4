/*
 * Answers every table and predicate with an empty optional, charging nothing to the budget, so
 * every caller walks the page chain.
 */
#include "db/index_planner.h"

namespace zq {

Result<std::optional<std::vector<RowAddress>>> select_rows_by_index(const TableStorage&,
                                                                    const Predicate&,
                                                                    QueryBudget*) {
  return std::optional<std::vector<RowAddress>>();
}

}  // namespace zq
