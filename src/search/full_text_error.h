// FullTextError: the one error of the full-text corpus and its searches, and its display text.
// Callers wrap the text in a DbError of their own kind (a retrieval request as Query, index
// upkeep as Schema).
#pragma once

#include <cstdint>

#include <tl/expected.hpp>

namespace zq {

enum class FullTextError : uint8_t {
  Bounds,        // "full-text input exceeds its configured bounds"
  InvalidInput,  // "expected unique integer document IDs and text columns"
};

const char* full_text_error_text(FullTextError error);

template <typename T>
using FullTextResult = tl::expected<T, FullTextError>;

inline tl::unexpected<FullTextError> full_text_fail(FullTextError error) {
  return tl::unexpected<FullTextError>(error);
}

}  // namespace zq
