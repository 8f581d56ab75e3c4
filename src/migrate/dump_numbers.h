// round_dump_decimals: the one rewrite the dump import makes inside the statements it passes on.
//
// A dump writes a floating-point value with every digit of its binary form (1.98 becomes
// `1.9799999999999999822`). The engine's decimals hold six fraction digits, and its tokenizer
// cuts longer literals, which would import such a value one millionth low. The dump import
// therefore rounds each decimal literal with more than six fraction digits to the nearest
// millionth, half away from zero, before the statement is parsed. Direct SQL is not touched.
//
// Plain text work over one statement: quoted sections ('...', "...", `...`, [...]) are copied
// unchanged, and a digit run that is part of a word or followed by a word character (an
// identifier, an exponent form) is left as written.
#pragma once

#include <string>
#include <string_view>

namespace zq {

// The statement with every decimal literal of more than six fraction digits rounded to six.
std::string round_dump_decimals(std::string_view statement);

}  // namespace zq
