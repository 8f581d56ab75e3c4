#include "db/statement_api/param_json.h"

#include <cmath>
#include <span>
#include <utility>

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
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads one plain element at `i`, advancing past it; false where the full reader must decide.
bool read_plain_element(std::string_view text, size_t& i, std::vector<Value>& out) {
  const char c = text[i];
  if (c == '"') {
    const size_t begin = i + 1;
    size_t end = begin;
    bool ascii = true;
    for (; end < text.size(); ++end) {
      const auto b = static_cast<unsigned char>(text[end]);
      if (b == '"') break;
      if (b == '\\' || b < 0x20) return false;
      if (b >= 0x80) ascii = false;
    }
    if (end == text.size()) return false;
    const std::string_view body = text.substr(begin, end - begin);
    if (!ascii && !is_valid_utf8(std::span<const uint8_t>(
                      reinterpret_cast<const uint8_t*>(body.data()), body.size()))) {
      return false;
    }
    out.push_back(Value::text(std::string(body)));
    i = end + 1;
    return true;
  }
  if (c == '-' || is_digit(c)) {
    size_t j = i;
    const bool negative = c == '-';
    if (negative) ++j;
    const size_t digits_begin = j;
    int64_t magnitude = 0;
    while (j < text.size() && is_digit(text[j]) && j - digits_begin < 18) {
      magnitude = magnitude * 10 + (text[j] - '0');
      ++j;
    }
    const size_t digits = j - digits_begin;
    if (digits == 0 || (text[digits_begin] == '0' && (digits > 1 || negative))) return false;
    // A longer number, a fraction or an exponent is the full reader's.
    if (j < text.size() && text[j] != ',' && text[j] != ']' && !is_json_blank(text[j])) {
      return false;
    }
    out.push_back(Value::integer(negative ? -magnitude : magnitude));
    i = j;
    return true;
  }
  for (auto [word, value] :
       {std::pair<std::string_view, int>{"null", -1}, {"true", 1}, {"false", 0}}) {
    if (text.substr(i, word.size()) == word) {
      out.push_back(value < 0 ? Value::null() : Value::integer(value));
      i += word.size();
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::vector<Value>> read_plain_params(std::string_view text) {
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && is_json_blank(text[i])) ++i;
  };
  skip_blanks();
  if (i == text.size() || text[i] != '[') return std::nullopt;
  ++i;
  std::vector<Value> values;
  values.reserve(8);
  skip_blanks();
  if (i < text.size() && text[i] == ']') {
    ++i;
  } else {
    while (true) {
      skip_blanks();
      if (i == text.size() || !read_plain_element(text, i, values)) return std::nullopt;
      skip_blanks();
      if (i == text.size()) return std::nullopt;
      if (text[i] == ']') {
        ++i;
        break;
      }
      if (text[i] != ',') return std::nullopt;
      ++i;
    }
  }
  skip_blanks();
  if (i != text.size()) return std::nullopt;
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
