// How a text is quoted inside messages and debug texts: in double quotes, with `"`, `\`, tab,
// carriage return, newline and NUL escaped, other control characters (C0, DEL, C1) as \u{hex},
// and each ill-formed UTF-8 byte shown as U+FFFD. Everything else is written as it is.
#pragma once

#include <string>
#include <string_view>

namespace zq {

// "a\n" for the text a<newline>, quotes included.
std::string quote_text(std::string_view text);

}  // namespace zq
