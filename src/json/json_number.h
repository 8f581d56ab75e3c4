// Number texts of the JSON reader and writer: converting a number as written into binary64 or
// binary32 (rounded once, to nearest), and the one canonical text of a binary64 value.
//
// The canonical text is the shortest decimal that reads back as the same double, laid out so:
//   - 1e-5 <= |x| < 1e16: plain decimal notation; an integral value keeps ".0" (0.0, 2.0, 1.25,
//     0.016129032258064516, 1000000000000000.0)
//   - otherwise exponent notation without "+" or leading zeros in the exponent, and with a "."
//     only when there is more than one digit (1e-7, 2.5e-6, 1e16, 1.7976931348623157e308)
//   - negative values start with "-", negative zero included ("-0.0")
// It is byte-stable: the same double always gives the same text. Non-finite values have no text
// here; the writer decides what to do with them.
#pragma once

#include <string>
#include <string_view>

namespace zq {

// REQUIRES: `text` is a valid JSON number. Sets `overflow` (and returns 0) when the value's
// magnitude rounds beyond the largest finite double; values too small for a double give 0 or -0.
double json_number_to_double(std::string_view text, bool& overflow);
// REQUIRES: `text` is a valid JSON number. Beyond the binary32 range the result is an infinity.
float json_number_to_float(std::string_view text);

// REQUIRES: `value` is finite. Appends the canonical text described above.
void append_json_double(std::string& out, double value);
std::string format_json_double(double value);

}  // namespace zq
