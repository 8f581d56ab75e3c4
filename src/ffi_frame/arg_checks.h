// Argument checks of the C exports: handles are checked for NULL only (nothing records which
// handles are live), text arguments for NULL and for valid UTF-8 up to their terminating NUL.
//
// Each check_ function returns true when the argument passes; otherwise it stores the export's
// message in LastError and returns false, and the export returns its failure value at once. The
// messages are the exports' own literals, passed in by the caller, except the shared template
// "{}: db handle is NULL".
#pragma once

#include <optional>
#include <string_view>

namespace zq {

// The bytes of a C string argument up to its NUL, when it is non-NULL and valid UTF-8.
std::optional<std::string_view> utf8_arg(const char* text) noexcept;

// REQUIRES: `message` is a literal (static storage).
bool check_handle(const void* handle, const char* message) noexcept;
// Stores the text in `out` when it passes. REQUIRES: `message` is a literal.
bool check_text(const char* text, const char* message, std::string_view& out) noexcept;
// A database handle checked against "{export_name}: db handle is NULL".
bool check_db_handle(const void* db, std::string_view export_name);

}  // namespace zq
