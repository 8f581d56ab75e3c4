// The 128-bit integer aliases and their decimal text: the width of a Decimal's count of
// millionths and of the JSON reader's exact big integers. Pure arithmetic and formatting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zq {

using i128 = __int128;
using u128 = unsigned __int128;

inline constexpr i128 kI128Max = static_cast<i128>(~static_cast<u128>(0) >> 1);
inline constexpr i128 kI128Min = -kI128Max - 1;

std::string format_i128(i128 v);
std::string format_u128(u128 v);
// Appends the decimal digits of `v` to `out` without a temporary.
void append_u128(std::string& out, u128 v);
// Parses an optional '-' followed by 1 or more ASCII digits; nullopt on anything else or on
// overflow of the signed 128-bit range.
std::optional<i128> parse_i128(std::string_view text);

}  // namespace zq
