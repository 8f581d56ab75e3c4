#include "db/statement_api/param_json.h"

#include <cmath>
#include <cstddef>
#include <span>
#include <utility>

#include "base/digit_word.h"
#include "base/endian.h"
#include "base/utf8_check.h"

#include "json/json_expect.h"
#include "json/json_reader.h"

namespace zq {

namespace {

// The largest magnitude of millionths a float parameter may reach; just below 2^127, so the
// rounded value always fits a signed 128-bit count.
constexpr double kDecimalParamLimit = 1.7e38;

tl::expected<Value, std::string> float_param(double x) {
  const double y = x * 1000000.0;
  if (!std::isfinite(y) || std::fabs(y) >= kDecimalParamLimit) {
    return tl::unexpected<std::string>("numeric parameter out of range");
  }
  // std::round rounds halves away from zero; the result is integral and inside the i128 range.
  return Value::decimal(static_cast<i128>(std::round(y)));
}

// The elements of an array node converted in order, or the first element's message.
tl::expected<std::vector<Value>, std::string> convert_elements(const JsonNode& array) {
  std::vector<Value> values;
  values.reserve(array.size());
  for (size_t i = 0; i < array.size(); ++i) {
    auto value = json_param_to_value(array.at(i));
    if (!value) return tl::unexpected<std::string>(std::move(value).error());
    values.push_back(std::move(*value));
  }
  return values;
}

bool is_json_blank(char c) {
  // Every blank is at most ' ', so the usual byte is told apart with one comparison.
  return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\t' || c == '\r' || c == '\n');
}

bool is_digit(char c) {
  return static_cast<unsigned char>(c - '0') < 10;
}

const char* skip_blanks(const char* p, const char* end) {
  while (p != end && is_json_blank(*p)) ++p;
  return p;
}

// The most digits a plain integer may have: 18 always fit an i64.
constexpr ptrdiff_t kMaxPlainDigits = 18;

constexpr uint64_t kByteOnes = 0x0101010101010101;
constexpr uint64_t kByteTops = 0x8080808080808080;

// Whether one of the eight bytes of `w` is a quote, a backslash or below 0x20: false only when
// none is (the zero-byte test flags nothing unless some byte is zero).
bool may_end_plain_text(uint64_t w) {
  const auto has_zero = [](uint64_t x) { return (x - kByteOnes) & ~x & kByteTops; };
  const uint64_t below_blank = (w - kByteOnes * 0x20) & ~w & kByteTops;
  return (has_zero(w ^ (kByteOnes * '"')) | has_zero(w ^ (kByteOnes * '\\')) | below_blank) != 0;
}

// Reads null, true or false at `p`; nullptr for anything else. Kept apart so that the element
// reader's common paths do not set up the word table.
[[gnu::noinline]] const char* read_plain_word(const char* p, const char* end,
                                              std::vector<Value>& out) {
  const std::string_view rest(p, static_cast<size_t>(end - p));
  for (auto [word, value] :
       {std::pair<std::string_view, int>{"null", -1}, {"true", 1}, {"false", 0}}) {
    if (rest.starts_with(word)) {
      out.push_back(value < 0 ? Value::null() : Value::integer(value));
      return p + word.size();
    }
  }
  return nullptr;
}

// Reads one plain element at `p` (before `end`), returning the position past it; nullptr where
// the full reader must decide.
const char* read_plain_element(const char* p, const char* end, std::vector<Value>& out) {
  const char c = *p;
  if (c == '"') {
    const char* const begin = p + 1;
    const char* q = begin;
    unsigned char high = 0;  // the or of every byte: its top bit says whether any is non-ASCII
    // Eight bytes at a time while none of them ends the plain text, then byte by byte.
    uint64_t high_words = 0;
    while (end - q >= 8) {
      const uint64_t w = load_u64(reinterpret_cast<const uint8_t*>(q));
      if (may_end_plain_text(w)) break;
      high_words |= w;
      q += 8;
    }
    if ((high_words & kByteTops) != 0) high = 0x80;
    for (; q != end; ++q) {
      const auto b = static_cast<unsigned char>(*q);
      if (b == '"') break;
      if (b == '\\' || b < 0x20) return nullptr;
      high |= b;
    }
    if (q == end) return nullptr;
    const auto length = static_cast<size_t>(q - begin);
    if ((high & 0x80) != 0 &&
        !is_valid_utf8(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(begin), length))) {
      return nullptr;
    }
    out.push_back(Value::text(std::string(begin, length)));
    return q + 1;
  }
  if (c == '-' || is_digit(c)) {
    const bool negative = c == '-';
    const char* const digits_begin = negative ? p + 1 : p;
    const char* const digits_limit =
        end - digits_begin > kMaxPlainDigits ? digits_begin + kMaxPlainDigits : end;
    const char* q = digits_begin;
    int64_t magnitude = 0;
    // Eight bytes at a time while eight are left before the limit, then byte by byte.
    while (digits_limit - q >= 8) {
      const unsigned n = leading_digits(load_u64(reinterpret_cast<const uint8_t*>(q)));
      if (n == 0) break;
      magnitude =
          magnitude * static_cast<int64_t>(kDigitWordPowers[n]) +
          static_cast<int64_t>(digits_value(load_u64(reinterpret_cast<const uint8_t*>(q)), n));
      q += n;
      if (n < 8) break;
    }
    for (; q != digits_limit && is_digit(*q); ++q) magnitude = magnitude * 10 + (*q - '0');
    const ptrdiff_t digits = q - digits_begin;
    if (digits == 0 || (*digits_begin == '0' && (digits > 1 || negative))) return nullptr;
    // A longer number, a fraction or an exponent is the full reader's.
    if (q != end && *q != ',' && *q != ']' && !is_json_blank(*q)) return nullptr;
    out.emplace_back().set_int(negative ? -magnitude : magnitude);
    return q;
  }
  return read_plain_word(p, end, out);
}

}  // namespace

std::optional<std::vector<Value>> read_plain_params(std::string_view text) {
  const char* const end = text.data() + text.size();
  const char* p = skip_blanks(text.data(), end);
  if (p == end || *p != '[') return std::nullopt;
  p = skip_blanks(p + 1, end);
  std::vector<Value> values;
  values.reserve(8);
  if (p != end && *p == ']') {
    ++p;
  } else {
    while (true) {
      p = skip_blanks(p, end);
      if (p == end || (p = read_plain_element(p, end, values)) == nullptr) return std::nullopt;
      p = skip_blanks(p, end);
      if (p == end) return std::nullopt;
      if (*p == ']') {
        ++p;
        break;
      }
      if (*p != ',') return std::nullopt;
      ++p;
    }
  }
  if (skip_blanks(p, end) != end) return std::nullopt;
  return values;
}

tl::expected<Value, std::string> json_param_to_value(const JsonNode& node) {
  switch (node.type()) {
    case JsonType::Null:
      return Value::null();
    case JsonType::Bool:
      return Value::integer(node.as_bool() ? 1 : 0);
    case JsonType::String:
      return Value::text(std::string(node.as_string()));
    case JsonType::Array:
    case JsonType::Object:
      return tl::unexpected<std::string>("array and object parameters are not supported");
    case JsonType::Number:
      break;
  }
  switch (node.number_class()) {
    case NumberClass::Unsigned: {
      const uint64_t n = *node.as_u64();
      if (n > static_cast<uint64_t>(INT64_MAX)) {
        return tl::unexpected<std::string>("integer parameter exceeds the i64 range");
      }
      return Value::integer(static_cast<int64_t>(n));
    }
    case NumberClass::Signed:
      return Value::integer(*node.as_i64());
    case NumberClass::BigInteger:
    case NumberClass::Float:
      break;
  }
  return float_param(node.as_double());
}

tl::expected<std::vector<Value>, std::string> parse_params_json(std::string_view export_name,
                                                                std::string_view text) {
  auto prefixed = [&](std::string_view message) {
    std::string out(export_name);
    out += ": ";
    out += message;
    return tl::unexpected<std::string>(std::move(out));
  };
  if (std::optional<std::vector<Value>> plain = read_plain_params(text)) return std::move(*plain);
  auto doc = parse_json(text);
  if (!doc) return prefixed("invalid params JSON: " + doc.error().to_string());
  const JsonNode root = doc->root();
  if (!root.is_array()) return prefixed("params must be a JSON array");
  auto values = convert_elements(root);
  if (!values) return prefixed(values.error());
  return values;
}

Result<std::vector<std::vector<Value>>> convert_batch_params(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc) return fail(doc.error().to_db_error());
  const JsonNode root = doc->root();
  // The whole shape is checked before any element is converted.
  if (!root.is_array()) return fail(invalid_type(root, "a sequence").to_db_error());
  for (size_t i = 0; i < root.size(); ++i) {
    const JsonNode row = root.at(i);
    if (!row.is_array()) return fail(invalid_type(row, "a sequence").to_db_error());
  }
  std::vector<std::vector<Value>> rows;
  rows.reserve(root.size());
  for (size_t i = 0; i < root.size(); ++i) {
    auto values = convert_elements(root.at(i));
    if (!values) return fail(DbError::query(std::move(values).error()));
    rows.push_back(std::move(*values));
  }
  return rows;
}

}  // namespace zq
