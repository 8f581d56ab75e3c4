// Which columns of its tables a SELECT reads: the names in its projection,
// WHERE, GROUP BY, HAVING and ORDER BY, matched against the table's columns as the statement's
// own resolution matches them. A scan decodes only these fields of each row; the others are
// stepped over and come out Null, which nothing downstream of the scan looks at.
//
// Conservative by construction: `*`, or any name that matches no column (an alias, a label, a
// name the statement will refuse), makes every column read, so the statement meets its usual
// errors over whole rows. Pure.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/query/select.h"

namespace zq {

// One entry per table column, nonzero where the statement reads it; empty when it reads every
// column (the form a FieldMask takes for "decode everything").
std::vector<uint8_t> columns_read_by_select(std::span<const std::string> columns,
                                            const SelectQuery& select);

// The same for a caller that reads the values of only some result columns, named by their
// labels in `labels_read`, of a SELECT that neither groups nor removes duplicates and whose
// projection is `*` or a list of column names (each such label is the column's name as the
// projection resolves it, so marking it by name marks the column it comes from). The
// projection's other columns are left unread; WHERE and ORDER BY are marked as always. Any other
// SELECT is marked as columns_read_by_select marks it, since its result rows depend on the
// values of every projected column.
std::vector<uint8_t> columns_read_for_labels(std::span<const std::string> columns,
                                             const SelectQuery& select,
                                             std::span<const std::string> labels_read);

// The same for a SELECT over several relations (the FROM table, then each JOIN's), the JOIN
// conditions' columns included: one mask per relation, `relations` holding each one's column
// names as the statement resolves them (qualifier.column). A name that matches no column of
// any relation makes every relation read whole.
std::vector<std::vector<uint8_t>> columns_read_by_join(
    std::span<const std::vector<std::string>> relations, const SelectQuery& select,
    std::span<const JoinClause> joins);

}  // namespace zq
