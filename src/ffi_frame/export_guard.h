// The fault guard every guarded C export runs in.
//
// An export's body does its argument checks, runs one engine operation and turns the outcome
// into a C value, storing failure texts in LastError itself. The guard around it contains
// anything thrown out of the body (an InternalFault from a broken invariant or a re-entrant use
// of a handle, std::bad_alloc, any other exception): the unwinding releases the body's
// temporaries, the exception is discarded, LastError becomes "panic in a ZanQuill FFI call" and
// the export's failure value is returned. Nothing is rolled back. The guard never lets an
// exception reach the caller's frames: storing its message cannot throw, and the guard functions
// are noexcept, so a fault inside the guard itself would end the process.
//
// Which frame an export uses:
//   guarded_export   clears LastError on entry (the 25 guarded exports that are not closes)
//   guarded_close    leaves LastError as it was unless a fault is contained (zq_close,
//                    zq_vault_close)
// zq_last_error, zq_string_free, zq_bytes_free, zq_stmt_close and zq_version use no guard.
#pragma once

#include <utility>

#include "ffi_frame/last_error.h"

namespace zq {

inline constexpr char kPanicMessage[] = "panic in a ZanQuill FFI call";

template <typename R, typename Body>
R guarded_export(R failure_value, Body&& body) noexcept {
  try {
    clear_last_error();
    return std::forward<Body>(body)();
  } catch (...) {
    set_last_error_text(kPanicMessage);
    return failure_value;
  }
}

template <typename Body>
void guarded_close(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
    set_last_error_text(kPanicMessage);
  }
}

}  // namespace zq
