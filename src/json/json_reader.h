// parse_json: the strict JSON reader shared by every part of the engine that reads JSON (the
// manifest and other catalog records, predicates, parameters, batches, retrieval and vault
// requests).
//
// It reads exactly one JSON value, optionally surrounded by whitespace (space, tab, line feed,
// carriage return), into an immutable JsonDocument (json/json_document.h); typed readers then
// walk the document with the helpers of json/json_expect.h. It never accepts anything beyond
// standard JSON (no comments, no trailing commas, no single quotes, no NaN, no leading zeros or
// "+") and never recurses more than kJsonMaxDepth levels, whatever the input. It runs in time
// linear in the text and allocates per node, never per character.
//
// Failures carry a message and the position where reading stopped (1-based line; column = bytes
// of that line consumed up to and including the offending byte, or up to the end of the text for
// the "EOF while parsing ..." messages):
//   "EOF while parsing a value" / "a list" / "an object" / "a string"
//   "expected value"            a byte that cannot start a value
//   "expected ident"            a misspelt true, false or null
//   "expected `,` or `]`", "expected `,` or `}`", "expected `:`", "key must be a string"
//   "trailing comma"            a comma right before "]" or "}"
//   "trailing characters"       anything but whitespace after the value
//   "invalid number"            "-", "01", "1.", "1e" followed by a non-digit
//   "number out of range"       a number whose binary64 value would be infinite (1e400)
//   "invalid escape"            an unknown escape or a non-hex digit in \uXXXX
//   "lone leading surrogate in hex escape"
//                               a \u escape of a low surrogate, or a high surrogate followed by
//                               an escape that is not a low surrogate
//   "unexpected end of hex escape"
//                               a high surrogate not followed by another \u escape
//   "control character (\u0000-\u001F) found while parsing a string"
//   "invalid unicode code point"
//                               string bytes that are not UTF-8 (overlong forms, surrogates and
//                               values above U+10FFFF included); the position is the sequence's
//                               first byte
//   "recursion limit exceeded"  the 128th nested array or object, at its opening bracket
#pragma once

#include <cstddef>
#include <string_view>

#include "json/json_document.h"
#include "json/json_error.h"

namespace zq {

// Arrays and objects nested this deep are refused; the top-level value is level 1, so 127
// levels are the most a document can hold.
inline constexpr size_t kJsonMaxDepth = 128;

JsonResult<JsonDocument> parse_json(std::string_view text);

}  // namespace zq
