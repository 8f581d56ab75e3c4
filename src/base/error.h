// DbError: the one error type of every fallible operation, and Result<T>, the value-or-error
// every such operation returns.
//
// The display text of an error (format_error) is exactly what a caller of the C interface reads
// as its last error, so the templates below are part of the interface. Errors are values; the
// engine throws only for internal faults (base/fault.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace zq {

// The 22 kinds, in their fixed order.
enum class ErrorKind : uint8_t {
  Io,
  SignatureMismatch,
  Corruption,
  PageFault,
  BufferTooSmall,
  OutOfBounds,
  InvalidPageType,
  PageFull,
  CasMiss,
  Wasm,
  ReadOnly,
  TableNotFound,
  Schema,
  Query,
  ResourceLimit,
  Busy,
  Cancelled,
  DatabaseClosed,
  TransactionClosed,
  TransactionOutcomeUnknown,
  Transaction,
  Manifest,
};

std::string_view error_kind_name(ErrorKind kind);

class DbError {
 public:
  // Io from an operating-system failure: the system's description of `os_code` (errno)
  // followed by " (os error N)".
  static DbError io_os(int os_code);
  // Io with a message the engine chose itself.
  static DbError io(std::string message);
  static DbError signature_mismatch(std::array<uint8_t, 4> expected, std::array<uint8_t, 4> found);
  static DbError corruption(std::string text);
  static DbError page_fault(uint64_t page_id);
  static DbError buffer_too_small(uint64_t needed, uint64_t actual);
  static DbError out_of_bounds(uint64_t offset, uint64_t size);
  static DbError invalid_page_type(uint8_t type_byte);
  static DbError page_full(uint64_t needed, uint64_t available);
  static DbError cas_miss(std::string hash);
  static DbError wasm(std::string text);
  static DbError read_only();
  static DbError table_not_found(std::string table);
  static DbError schema(std::string text);
  static DbError query(std::string text);
  static DbError resource_limit(std::string text);
  static DbError busy(std::string text);
  static DbError cancelled();
  static DbError database_closed();
  static DbError transaction_closed();
  static DbError transaction_outcome_unknown(std::string text);
  static DbError transaction(std::string text);
  // Manifest from the JSON reader: its message and, when known, where it stopped.
  static DbError manifest(std::string message, std::optional<uint64_t> line = std::nullopt,
                          std::optional<uint64_t> column = std::nullopt);

  // A step failed and so did its rollback or cleanup: TransactionOutcomeUnknown with
  // `template_text` ("operation failed ({}); rollback also failed ({})" and its siblings) filled
  // with both display texts. An `original` that already has that kind passes unchanged.
  static DbError both_failed(const DbError& original, const DbError& cleanup,
                             std::string_view template_text);

  ErrorKind kind() const { return kind_; }
  bool is(ErrorKind kind) const { return kind_ == kind; }

  // The text field of text kinds (Corruption, Schema, Query, ...), the message of Io and of
  // Manifest (without its position); empty for kinds without text.
  const std::string& text() const { return text_; }
  // Numeric fields: page_id / needed / offset / type byte in `first`, actual / size / available
  // in `second`.
  uint64_t first() const { return first_; }
  uint64_t second() const { return second_; }
  std::optional<int> os_code() const { return os_code_; }
  std::optional<uint64_t> line() const { return line_; }
  std::optional<uint64_t> column() const { return column_; }
  const std::array<uint8_t, 4>& expected_magic() const { return expected_; }
  const std::array<uint8_t, 4>& found_magic() const { return found_; }

  bool operator==(const DbError&) const = default;

 private:
  explicit DbError(ErrorKind kind) : kind_(kind) {}

  ErrorKind kind_;
  std::string text_;
  uint64_t first_ = 0;
  uint64_t second_ = 0;
  std::optional<int> os_code_;
  std::optional<uint64_t> line_;
  std::optional<uint64_t> column_;
  std::array<uint8_t, 4> expected_{};
  std::array<uint8_t, 4> found_{};
};

// The display text callers see: "data corruption: {}", "query parse error: {}", ...
std::string format_error(const DbError& error);
// The debug text used inside assertion texts: `Corruption("x")`, `PageFull { needed: 1, ... }`.
std::string format_error_debug(const DbError& error);

template <typename T>
using Result = tl::expected<T, DbError>;
using Status = tl::expected<void, DbError>;

inline tl::unexpected<DbError> fail(DbError error) {
  return tl::unexpected<DbError>(std::move(error));
}
// A success is copied from this constant: value-initialising a Status (`return {};`) zeroes its
// whole error storage, over a hundred bytes, on every success, and hot loops return many.
inline const Status kOkStatus{};
inline Status ok() {
  return kOkStatus;
}

}  // namespace zq

// Propagates the error of an expression returning Result/Status out of the enclosing function.
#define ZQ_TRY(expr)                                                           \
  do {                                                                         \
    auto zq_try_result_ = (expr);                                              \
    if (!zq_try_result_) return ::zq::fail(std::move(zq_try_result_).error()); \
  } while (0)

// Evaluates a Result<T> expression; on success moves its value into `lhs`, else returns its error.
#define ZQ_ASSIGN_OR_RETURN(lhs, expr) \
  ZQ_ASSIGN_OR_RETURN_IMPL(ZQ_CONCAT(zq_assign_, __LINE__), lhs, expr)
#define ZQ_ASSIGN_OR_RETURN_IMPL(tmp, lhs, expr)       \
  auto tmp = (expr);                                   \
  if (!tmp) return ::zq::fail(std::move(tmp).error()); \
  lhs = std::move(*tmp)
#define ZQ_CONCAT(a, b) ZQ_CONCAT_INNER(a, b)
#define ZQ_CONCAT_INNER(a, b) a##b
