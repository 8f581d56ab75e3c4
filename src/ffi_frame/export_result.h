// What crosses the C boundary on the way out: result texts and byte buffers handed to the caller,
// their release, and the conversion of an engine outcome into an export's C value.
//
// Result texts and buffers are allocated with malloc, or for a large text written in place a
// lent scratch span (platform/scratch_spans.h), and released only through
// release_result_string / release_result_bytes (zq_string_free, zq_bytes_free); the library
// never frees one by itself. A result text is NUL-terminated; a text with an interior NUL byte
// is never handed out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "ffi_frame/last_error.h"
#include "platform/scratch_spans.h"

namespace zq {

// A NUL-terminated heap copy of `text` for the caller. For a text holding a NUL byte, LastError
// becomes "result contained an interior NUL byte" and nullptr is returned.
// Throws std::bad_alloc when memory runs out (the guard contains it).
char* return_result_string(const std::string& text);
// A NUL-terminated text already written in `span` (JSON, whose strings are escaped, so it has
// no interior NUL) handed to the caller as it is. Throws std::bad_alloc when memory runs out.
char* return_result_span(ScratchSpan span);
// Releases a string from return_result_string or return_result_span; nullptr is ignored.
void release_result_string(char* text) noexcept;

// A heap copy of `bytes` for the caller. Throws std::bad_alloc when memory runs out.
uint8_t* return_result_bytes(std::span<const uint8_t> bytes);
// Releases a buffer from return_result_bytes; nothing happens when `bytes` is nullptr or `len`
// is 0.
void release_result_bytes(uint8_t* bytes, size_t len) noexcept;

// Ends an export on an engine failure: the error's display text goes to LastError and the
// export's failure value comes back, so a body can `return export_failure(error, nullptr);`.
template <typename R>
R export_failure(const DbError& error, R failure_value) {
  set_last_error(error);
  return failure_value;
}

// A JSON text outcome: the text through return_result_string, or nullptr with the error's text.
char* text_result(Result<std::string> result);
// An int status outcome: 1, or 0 with the error's text.
int status_result(const Status& status);

}  // namespace zq
