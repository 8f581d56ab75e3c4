// The name work of a joined SELECT, shared by its execution (join.h) and EXPLAIN (explain.h):
// qualifying a table's column names, pairing the two names of a JOIN ... ON equality with one
// column of the relation built so far and one column of the joined table, and taking from a
// WHERE the part that only one relation's columns decide.
//
// A relation's column names are all qualified: its qualifier (the alias, else the table name),
// a dot, and the table's column name. Pure functions: they read their arguments and keep
// nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/query/predicate.h"

namespace zq {

// Each name as "{qualifier}.{name}", in order. The first form consumes the names.
std::vector<std::string> qualify_column_names(std::string_view qualifier,
                                              std::vector<std::string>&& names);
std::vector<std::string> qualify_column_names(std::string_view qualifier,
                                              std::span<const std::string> names);

// The part of `predicate` that names only columns qualified by `qualifier`, with the qualifier
// and its dot removed from each name; none when no such part exists. A leaf is kept when its
// column is "{qualifier}.{rest}" with a non-empty rest; And keeps what either side keeps; Or is
// kept only when both sides are. Every row the full predicate keeps satisfies the result, so
// filtering one relation with it never drops a row the full predicate would keep.
std::optional<Predicate> restrict_predicate_to_relation(const Predicate& predicate,
                                                        std::string_view qualifier);

// The ON equality `first = second` as (left index, right index): first on the left and second
// on the right, else the other way round, each matching exactly one column as resolve_column
// matches. Otherwise Schema "ambiguous join column `{}`" for the first name (checked in the
// order first/left, first/right, second/left, second/right) that matches several columns, else
// Schema "JOIN ON must compare one column from the joined relation with one earlier column;
// could not resolve `{} = {}`".
Result<std::pair<size_t, size_t>> resolve_join_condition(std::span<const std::string> left_names,
                                                         std::span<const std::string> right_names,
                                                         std::string_view first,
                                                         std::string_view second);

}  // namespace zq
