// Vectors written as JSON text: a document's vector cell (a JSON array of numbers stored in a
// TEXT column) and a persistent vector index's source cell, read into single-precision
// components.
//
// Each number becomes the nearest single-precision value of the number as written (integers
// included); a magnitude beyond the single-precision range becomes an infinity, which the vector
// checks refuse later. The usual shape (an array of plain numbers) is read by a direct scan; any
// other text goes through the JSON reader, so every error carries the reader's own message.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "json/json_document.h"
#include "json/json_error.h"

namespace zq {

inline constexpr uint64_t kMaxSourceVectorComponents = 4096;

// The whole text must be one JSON array of numbers, with only whitespace around it. Errors:
// the reader's syntax messages; "invalid type: {}, expected a sequence" for another top-level
// value; "invalid type: {}, expected f32" for an element that is not a number.
JsonResult<std::vector<float>> read_vector_json_text(std::string_view text);

// A vector cell's reading error as a Query error whose text is the reader's message (with its
// line and column when known).
DbError vector_json_error(const JsonError& error);

// The numbers of a vector source value: an array of at most 4,096 numbers; a 4,097th fails with
// "persistent retrieval sequence exceeds its limit".
JsonResult<std::vector<float>> read_bounded_component_list(const JsonNode& node);

// A persistent vector index's source cell: one JSON array of at most 4,096 numbers followed by
// nothing but whitespace. A reading failure is Schema with the reader's message; a count other
// than `dimensions` is Schema "vector dimensions differ from the index declaration". Finiteness
// and the cosine rule are the caller's checks.
Result<std::vector<float>> parse_index_vector_text(std::string_view text, uint64_t dimensions);

}  // namespace zq
