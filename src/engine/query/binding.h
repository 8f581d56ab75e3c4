// Parameter binding: statements with `?` placeholders are not parsed with placeholders; each
// `?` outside quotes is replaced by the SQL literal text of the next parameter, and the result
// is parsed like any other statement.
//
// Both functions are pure text work over one forward scan that knows only the quoting forms of
// the dialect ('...', "...", `...`, [...], each with a doubled closer standing for itself); a
// `?` inside quotes is text. A bound literal always stays a token of its own: where the `?`
// touches a word, a number, a dot or a quote, a blank separates the literal from it, so `col?`
// can't become a longer name, `1?` a longer number, or `'a'?` a longer string.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/query/token.h"
#include "storage/value.h"

namespace zq {

// The number of `?` outside quoted runs. An unterminated run extends to the end of the text.
uint64_t count_placeholders(std::string_view sql);

// The byte offset of every placeholder, in text order (as many as count_placeholders counts).
std::vector<size_t> placeholder_offsets(std::string_view sql);

// The text with every placeholder replaced by its parameter's literal: NULL, the integer's
// digits, the decimal with six fraction digits, a text between single quotes with embedded
// quotes doubled. Fails (Schema) on a placeholder without a parameter, on a Blob parameter, and
// on parameters left over at the end; the first failure in text order wins.
Result<std::string> bind_parameters(std::string_view sql, std::span<const Value> parameters);

// The token the tokenizer reads from the literal text bind_parameters writes for `value`
// (position 0): Word NULL, an Int, a Dec or a Str. REQUIRES: `value` is not a Blob.
Token literal_token(const Value& value);

}  // namespace zq
