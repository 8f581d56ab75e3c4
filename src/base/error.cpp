/*
 * Builds DbError values and turns them back into text. Each named constructor fills only the
 * fields its kind uses: the text, the numeric pair, the magic bytes, the OS code or a manifest
 * position. format_error reads those fields to build the display text callers see, and
 * format_error_debug reads them to build a struct-like debug form. The helpers in the unnamed
 * namespace turn an OS code, four magic bytes or a two-slot template into text for those
 * renderers. both_failed joins the two halves: it formats two errors and places them in a template
 * to build a TransactionOutcomeUnknown.
 */
#include "base/error.h"

#include <cstring>

#include "base/hex_text.h"
#include "base/quoted_text.h"

namespace zq {

namespace {

// Appends the numeric code after the description, so the debug form can later cut the description
// back out by searching for the last " (os error ".
std::string os_description(int code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in `buf`.
  const char* text = strerror_r(code, buf, sizeof(buf));
  // The copy into std::string must happen here, because `text` may point into the local buffer
  // that dies on return.
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

// Upper-case hex bytes in brackets: {1, 2, 171, 255} becomes "[01, 02, AB, FF]".
std::string magic_text(const std::array<uint8_t, 4>& bytes) {
  std::string out = "[";
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += hex_byte_upper(bytes[i]);
  }
  out += ']';
  return out;
}

// Fills the first two "{}" slots of `templ` with `a` and `b` in order; any later "{}" stays
// literal. Example: "x ({}); y ({})" with "A" and "B" gives "x (A); y (B)". A template with fewer
// than two slots comes back unchanged, and neither `a` nor `b` appears in it.
std::string fill(std::string_view templ, std::string_view a, std::string_view b) {
  std::string out;
  size_t first = templ.find("{}");
  // The second search starts past the first slot's two characters, so "{}{}" counts as two slots.
  size_t second =
      first == std::string_view::npos ? std::string_view::npos : templ.find("{}", first + 2);
  if (second == std::string_view::npos) return std::string(templ);
  out.append(templ.substr(0, first));
  out.append(a);
  out.append(templ.substr(first + 2, second - first - 2));
  out.append(b);
  out.append(templ.substr(second + 2));
  return out;
}

}  // namespace

// The kind's numeric value indexes this table directly, so its order must match the ErrorKind
// enumerators one for one. A new kind needs its name added at the same position.
std::string_view error_kind_name(ErrorKind kind) {
  static constexpr std::string_view kNames[] = {"Io",
                                                "SignatureMismatch",
                                                "Corruption",
                                                "PageFault",
                                                "BufferTooSmall",
                                                "OutOfBounds",
                                                "InvalidPageType",
                                                "PageFull",
                                                "CasMiss",
                                                "Wasm",
                                                "ReadOnly",
                                                "TableNotFound",
                                                "Schema",
                                                "Query",
                                                "ResourceLimit",
                                                "Busy",
                                                "Cancelled",
                                                "DatabaseClosed",
                                                "TransactionClosed",
                                                "TransactionOutcomeUnknown",
                                                "Transaction",
                                                "Manifest"};
  return kNames[static_cast<size_t>(kind)];
}

// The code is kept apart from the text, so the debug form can print it as its own field even
// though the display text already ends with it.
DbError DbError::io_os(int os_code) {
  DbError e(ErrorKind::Io);
  e.os_code_ = os_code;
  e.text_ = os_description(os_code);
  return e;
}

DbError DbError::io(std::string message) {
  DbError e(ErrorKind::Io);
  e.text_ = std::move(message);
  return e;
}

DbError DbError::signature_mismatch(std::array<uint8_t, 4> expected, std::array<uint8_t, 4> found) {
  DbError e(ErrorKind::SignatureMismatch);
  e.expected_ = expected;
  e.found_ = found;
  return e;
}

// A text kind stores only its message; its numeric fields stay zero, and format_error adds the
// kind's label in front of the message.
#define ZQ_TEXT_KIND(fn, kind)            \
  DbError DbError::fn(std::string text) { \
    DbError e(ErrorKind::kind);           \
    e.text_ = std::move(text);            \
    return e;                             \
  }
ZQ_TEXT_KIND(corruption, Corruption)
ZQ_TEXT_KIND(cas_miss, CasMiss)
ZQ_TEXT_KIND(wasm, Wasm)
ZQ_TEXT_KIND(table_not_found, TableNotFound)
ZQ_TEXT_KIND(schema, Schema)
ZQ_TEXT_KIND(query, Query)
ZQ_TEXT_KIND(resource_limit, ResourceLimit)
ZQ_TEXT_KIND(busy, Busy)
ZQ_TEXT_KIND(transaction_outcome_unknown, TransactionOutcomeUnknown)
ZQ_TEXT_KIND(transaction, Transaction)
#undef ZQ_TEXT_KIND

#define ZQ_UNIT_KIND(fn, kind)       \
  DbError DbError::fn() {            \
    return DbError(ErrorKind::kind); \
  }
ZQ_UNIT_KIND(read_only, ReadOnly)
ZQ_UNIT_KIND(cancelled, Cancelled)
ZQ_UNIT_KIND(database_closed, DatabaseClosed)
ZQ_UNIT_KIND(transaction_closed, TransactionClosed)
#undef ZQ_UNIT_KIND

#define ZQ_PAIR_KIND(fn, kind, a, b)            \
  DbError DbError::fn(uint64_t a, uint64_t b) { \
    DbError e(ErrorKind::kind);                 \
    e.first_ = a;                               \
    e.second_ = b;                              \
    return e;                                   \
  }
ZQ_PAIR_KIND(buffer_too_small, BufferTooSmall, needed, actual)
ZQ_PAIR_KIND(out_of_bounds, OutOfBounds, offset, size)
ZQ_PAIR_KIND(page_full, PageFull, needed, available)
#undef ZQ_PAIR_KIND

DbError DbError::page_fault(uint64_t page_id) {
  // Only the page id is set; second_ stays zero and no renderer reads it for this kind.
  DbError e(ErrorKind::PageFault);
  e.first_ = page_id;
  return e;
}

DbError DbError::invalid_page_type(uint8_t type_byte) {
  // The byte widens into first_; both renderers read it back from there, as hex in the display
  // text and as decimal in the debug text.
  DbError e(ErrorKind::InvalidPageType);
  e.first_ = type_byte;
  return e;
}

DbError DbError::manifest(std::string message, std::optional<uint64_t> line,
                          std::optional<uint64_t> column) {
  DbError e(ErrorKind::Manifest);
  e.text_ = std::move(message);
  e.line_ = line;
  e.column_ = column;
  return e;
}

DbError DbError::both_failed(const DbError& original, const DbError& cleanup,
                             std::string_view template_text) {
  // An outcome that is already unknown is returned as is. Wrapping it again would nest one
  // template inside another on each further cleanup failure.
  if (original.is(ErrorKind::TransactionOutcomeUnknown)) return original;
  // The template receives the display texts of both errors, not their debug forms.
  return transaction_outcome_unknown(
      fill(template_text, format_error(original), format_error(cleanup)));
}

std::string format_error(const DbError& e) {
  const std::string& t = e.text();
  // The switch has no default, so a compiler can warn when a kind is left out; the empty return
  // after it is reached only for a value outside the enumerators.
  switch (e.kind()) {
    case ErrorKind::Io:
      return "i/o error: " + t;
    case ErrorKind::SignatureMismatch:
      return "invalid signature: expected magic " + magic_text(e.expected_magic()) + ", found " +
             magic_text(e.found_magic());
    case ErrorKind::Corruption:
      return "data corruption: " + t;
    case ErrorKind::PageFault:
      return "page fault: page " + std::to_string(e.first()) + " is not resident";
    case ErrorKind::BufferTooSmall:
      return "buffer too small: needed " + std::to_string(e.first()) + " bytes, got " +
             std::to_string(e.second());
    case ErrorKind::OutOfBounds:
      return "offset " + std::to_string(e.first()) + " out of bounds for region of " +
             std::to_string(e.second()) + " bytes";
    case ErrorKind::InvalidPageType:
      // first() was stored from a uint8_t, so narrowing it back loses nothing: 7 renders as
      // "0x07".
      return "invalid page type discriminant: 0x" + hex_byte_upper(static_cast<uint8_t>(e.first()));
    case ErrorKind::PageFull:
      return "page full: requested " + std::to_string(e.first()) + " bytes, only " +
             std::to_string(e.second()) + " available";
    case ErrorKind::CasMiss:
      return "content-addressable storage miss for hash " + t;
    case ErrorKind::Wasm:
      return "wasm runtime error: " + t;
    case ErrorKind::ReadOnly:
      return "database is read-only (production mode); mutations are not permitted";
    case ErrorKind::TableNotFound:
      return "table not found: " + t;
    case ErrorKind::Schema:
      return "schema error: " + t;
    case ErrorKind::Query:
      return "query parse error: " + t;
    case ErrorKind::ResourceLimit:
      return "query resource limit exceeded: " + t;
    case ErrorKind::Busy:
      return "database is busy: " + t;
    case ErrorKind::Cancelled:
      return "database operation was cancelled";
    case ErrorKind::DatabaseClosed:
      return "shared database is closed";
    case ErrorKind::TransactionClosed:
      return "shared transaction is closed";
    case ErrorKind::TransactionOutcomeUnknown:
      return "transaction outcome is unknown: " + t;
    case ErrorKind::Transaction:
      return "transaction error: " + t;
    case ErrorKind::Manifest: {
      std::string out = "manifest error: " + t;
      // The position is printed only when both line and column are known; a line without a column
      // is dropped.
      if (e.line() && e.column()) {
        out += " at line " + std::to_string(*e.line()) + " column " + std::to_string(*e.column());
      }
      return out;
    }
  }
  return {};
}

std::string format_error_debug(const DbError& e) {
  std::string name(error_kind_name(e.kind()));
  // Shared layout for the two-field kinds: PageFull with 10 and 4 gives "PageFull { needed: 10,
  // available: 4 }".
  auto named = [&](std::string_view a, uint64_t x, std::string_view b, uint64_t y) {
    return name + " { " + std::string(a) + ": " + std::to_string(x) + ", " + std::string(b) + ": " +
           std::to_string(y) + " }";
  };
  // Unlike magic_text, this prints the magic bytes in decimal: {1, 2, 171, 255} becomes "[1, 2,
  // 171, 255]".
  auto bytes = [](const std::array<uint8_t, 4>& v) {
    std::string out = "[";
    for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + std::to_string(v[i]);
    return out + "]";
  };
  switch (e.kind()) {
    case ErrorKind::Io:
      // With an OS code set, the text was built by os_description, so cutting at the last " (os
      // error " recovers the bare description. For example, "No such file (os error 2)" splits
      // into code 2 and message "No such file".
      if (e.os_code()) {
        return "Io(Os { code: " + std::to_string(*e.os_code()) +
               ", message: " + quote_text(e.text().substr(0, e.text().rfind(" (os error "))) +
               " })";
      }
      return "Io(" + quote_text(e.text()) + ")";
    case ErrorKind::SignatureMismatch:
      return name + " { expected: " + bytes(e.expected_magic()) +
             ", found: " + bytes(e.found_magic()) + " }";
    case ErrorKind::PageFault:
      return name + " { page_id: " + std::to_string(e.first()) + " }";
    case ErrorKind::BufferTooSmall:
      return named("needed", e.first(), "actual", e.second());
    case ErrorKind::OutOfBounds:
      return named("offset", e.first(), "size", e.second());
    case ErrorKind::PageFull:
      return named("needed", e.first(), "available", e.second());
    case ErrorKind::InvalidPageType:
      // The page type byte prints in decimal here, unlike the two hex digits of the display text.
      return name + "(" + std::to_string(e.first()) + ")";
    case ErrorKind::ReadOnly:
    case ErrorKind::Cancelled:
    case ErrorKind::DatabaseClosed:
    case ErrorKind::TransactionClosed:
      return name;
    case ErrorKind::Manifest: {
      // The position goes inside the quotes, so the quoted message matches the display text's
      // suffix.
      std::string msg = e.text();
      if (e.line() && e.column()) {
        msg += " at line " + std::to_string(*e.line()) + " column " + std::to_string(*e.column());
      }
      return name + "(" + quote_text(msg) + ")";
    }
    // Every kind left here carries only text, so each prints as Name("quoted text").
    default:
      return name + "(" + quote_text(e.text()) + ")";
  }
}

}  // namespace zq
