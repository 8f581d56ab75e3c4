/*
 * Turns raw C arguments into checked views and records each failure in the thread's LastError
 * slot. The check_ functions wrap utf8_arg and the NULL test, so an export needs one call per
 * argument.
 */
#include "ffi_frame/arg_checks.h"

#include <cstring>
#include <span>
#include <string>

#include "base/utf8_check.h"
#include "ffi_frame/last_error.h"

namespace zq {

std::optional<std::string_view> utf8_arg(const char* text) noexcept {
  if (text == nullptr) return std::nullopt;
  // strlen stops at the first NUL, so the view excludes the terminator and never covers bytes past
  // it.
  std::string_view bytes(text, std::strlen(text));
  std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!is_valid_utf8(raw)) return std::nullopt;
  return bytes;
}

bool check_handle(const void* handle, const char* message) noexcept {
  if (handle != nullptr) return true;
  set_last_error_text(message);
  return false;
}

bool check_text(const char* text, const char* message, std::string_view& out) noexcept {
  std::optional<std::string_view> bytes = utf8_arg(text);
  if (!bytes) {
    set_last_error_text(message);
    return false;
  }
  out = *bytes;
  return true;
}

bool check_db_handle(const void* db, std::string_view export_name) {
  if (db != nullptr) return true;
  // Only this check builds its message at run time, so it stores an owned copy rather than a
  // literal pointer.
  std::string message(export_name);
  message += ": db handle is NULL";
  set_last_error(std::move(message));
  return false;
}

}  // namespace zq
