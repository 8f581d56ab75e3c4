/*
 * Matches a projection against the shape of a bare COUNT(*). The alias is returned inside an outer
 * optional, so a match without an alias differs from no match.
 */
#include "db/access/count_star.h"

namespace zq {

std::optional<std::optional<std::string>> match_count_star_projection(
    const SelectProjection& projection) {
  const auto* items = std::get_if<SelectProjection::Items>(&projection.form);
  if (!items || items->items.size() != 1) return std::nullopt;
  const SelectItem& item = items->items.front();
  const auto* aggregate = std::get_if<SelectItem::Aggregate>(&item.form);
  // A set call.column means COUNT(column), which does not match.
  if (!aggregate || aggregate->call.kind != AggregateKind::Count || aggregate->call.column) {
    return std::nullopt;
  }
  return std::optional<std::optional<std::string>>(item.alias);
}

}  // namespace zq
