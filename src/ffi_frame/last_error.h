// LastError: the calling thread's slot for the text of its last failed export.
//
// One slot per thread (thread_local, released with its text when the thread ends). A slot is
// empty or holds one NUL-terminated text: either an owned copy (every NUL byte of the stored text
// replaced by "?", so the text always reaches the caller whole) or a fixed message of the library
// kept by pointer. Storing never throws, so the fault guard can always record its own message.
// The slot is only ever touched by the thread that owns it; it takes no lock.
#pragma once

#include <string>

#include "base/error.h"

namespace zq {

// Empties the calling thread's slot, releasing its text.
void clear_last_error() noexcept;

// Stores `text` with every NUL byte replaced by '?', releasing the previous text.
void set_last_error(std::string text) noexcept;

// Stores the display text of `error` (format_error). May throw only std::bad_alloc while
// formatting, before the slot changes.
void set_last_error(const DbError& error);

// Stores a fixed message of the library without copying it.
// REQUIRES: `literal` has static storage duration and holds no NUL before its end.
void set_last_error_text(const char* literal) noexcept;

// The slot's text, or nullptr when it is empty. Valid until this thread next stores or clears.
const char* last_error_text() noexcept;

}  // namespace zq
