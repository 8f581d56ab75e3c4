// Recognises the projection of a bare SELECT COUNT(*) so that the SELECT pipeline can answer it
// by counting visible row envelopes, decoding no row. Pure.
#pragma once

#include <optional>
#include <string>

#include "engine/query/select.h"

namespace zq {

// Present only for a projection of exactly one item that is COUNT without a column; the inner
// optional is that item's alias. `*`, COUNT(column) and two items give nothing.
std::optional<std::optional<std::string>> match_count_star_projection(
    const SelectProjection& projection);

}  // namespace zq
