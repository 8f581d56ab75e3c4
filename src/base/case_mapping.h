// Unicode case mapping of whole texts: the full default lower-case and upper-case conversions
// of the root locale, as the scalar functions LOWER and UPPER apply them.
//
// "Full" means one character may become several (U+00DF sharp s upper-cases to "SS") and the
// context of a character counts (a capital sigma lower-cases to the final sigma U+03C2 at the
// end of a word and to U+03C3 elsewhere). The data comes from ICU, so the mapping follows the
// same Unicode version as every other character question of the engine. Bytes that are not
// well-formed UTF-8 pass through unchanged. Pure functions: they allocate only the result.
#pragma once

#include <string>
#include <string_view>

namespace zq {

std::string to_lower_full(std::string_view text);
std::string to_upper_full(std::string_view text);

}  // namespace zq
