// Statement parameters given as JSON: one JSON value to a Value, the parameter array of
// zq_query_params / zq_stmt_execute, and the batch (array of parameter arrays) of
// zq_execute_many. The vault converts its request parameters with json_param_to_value too.
//
// Conversion of one value:
//   null -> Null; true / false -> Int 1 / 0; a string -> Text
//   an integer written without fraction or exponent inside the i64 range -> Int (an unsigned
//     one above 2^63 - 1 is refused: "integer parameter exceeds the i64 range")
//   every other number (a fraction, an exponent, an integer outside both 64-bit ranges) -> its
//     binary64 value x; y = x * 1000000.0; y infinite, NaN or |y| >= 1.7e38 is refused
//     ("numeric parameter out of range"), else Decimal of y rounded half away from zero
//   an array or an object is refused ("array and object parameters are not supported")
// A float never becomes an Int and an integer never becomes a Decimal. Nothing that survives a
// failure is allocated; the first failing element stops a conversion.
//
// Twins: read_plain_params is a second reader of the parameter text, kept for speed (no JSON
// document); tests/db/statement_api/plain_params_test.cpp proves it equal to the full reader on
// every text it accepts. json_param_to_value has a twin with other rules in retrieval
// (convert_retrieval_parameter, retrieval/retrieval_select.h), which refuses every number but an
// i64 integer; tests/retrieval/execute_request_test.cpp (RetrievalParameters,
// AgreeWithQueryParametersOutsideTheirNumberRule) proves them equal everywhere else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/error.h"
#include "json/json_document.h"
#include "storage/value.h"

namespace zq {

// One JSON value as a parameter; a failure is the bare message.
tl::expected<Value, std::string> json_param_to_value(const JsonNode& node);

// The parameter text of an export. Every message starts with the export's name:
//   "{name}: invalid params JSON: {reader message at line L column C}"
//   "{name}: params must be a JSON array"
//   "{name}: {element message}"
// These texts reach LastError as they stand, without a DbError prefix.
tl::expected<std::vector<Value>, std::string> parse_params_json(std::string_view export_name,
                                                                std::string_view text);

// The common parameter text read without building a JSON document: an array of null, true,
// false, integers of at most 18 digits (no leading zero, not -0) and strings without escapes,
// blanks allowed between. Returns std::nullopt for any other text; parse_params_json then reads
// it in full, which gives the same values for every text this accepts and words every error.
std::optional<std::vector<Value>> read_plain_params(std::string_view text);

// The batch text of zq_execute_many: a JSON array whose elements are arrays. A syntax error or
// another shape is Manifest with the reader's message (an element that is not an array: "invalid
// type: ..., expected a sequence"); a refused element is Query with the bare element message.
Result<std::vector<std::vector<Value>>> convert_batch_params(std::string_view text);

}  // namespace zq
