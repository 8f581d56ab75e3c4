/*
 * Converts JSON query parameters into database Values. json_param_to_value maps one node: null to
 * null, a bool to an integer 0 or 1, a string to text, and a number to an integer or a decimal in
 * millionths. convert_elements applies it across an array in order and stops at the first failure.
 * parse_params_json turns a whole text into one parameter list and prefixes its errors with the
 * export name. convert_batch_params turns a text into a list of rows and reports its errors as
 * database errors.
 */
#include "db/param_json.h"

#include <cmath>

#include "json/json_expect.h"
#include "json/json_reader.h"

namespace zq {

namespace {

// The largest magnitude of millionths a float parameter may reach; just below 2^127, so the
// rounded value always fits a signed 128-bit count.
constexpr double kDecimalParamLimit = 1.7e38;

// The value is scaled to millionths before the range check. For example, 1.2345675 becomes
// 1234567.5, which rounds to 1234568. NaN, infinities and scaled magnitudes at or above the limit
// are refused.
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
    // Nested arrays or objects fail here, because json_param_to_value rejects them, so only flat
    // lists convert.
    auto value = json_param_to_value(array.at(i));
    if (!value) return tl::unexpected<std::string>(std::move(value).error());
    values.push_back(std::move(*value));
  }
  return values;
}

}  // namespace

tl::expected<Value, std::string> json_param_to_value(const JsonNode& node) {
  switch (node.type()) {
    case JsonType::Null:
      return Value::null();
    case JsonType::Bool:
      // Booleans become the integers 1 and 0; there is no separate boolean value.
      return Value::integer(node.as_bool() ? 1 : 0);
    case JsonType::String:
      return Value::text(std::string(node.as_string()));
    case JsonType::Array:
    case JsonType::Object:
      return tl::unexpected<std::string>("array and object parameters are not supported");
    case JsonType::Number:
      break;
  }
  // Only numbers reach this switch; every other type returned above.
  switch (node.number_class()) {
    case NumberClass::Unsigned: {
      const uint64_t n = *node.as_u64();
      // Unsigned values above INT64_MAX, such as 2^63, are refused rather than wrapped into
      // negative integers.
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
  // BigInteger and Float numbers both go through the double reading. A 20-digit integer therefore
  // becomes a rounded decimal if its scaled value stays under the limit, and fails otherwise.
  return float_param(node.as_double());
}

tl::expected<std::vector<Value>, std::string> parse_params_json(std::string_view export_name,
                                                                std::string_view text) {
  // Every failure from this function, including conversion errors, is returned as "<export_name>:
  // <message>".
  auto prefixed = [&](std::string_view message) {
    std::string out(export_name);
    out += ": ";
    out += message;
    return tl::unexpected<std::string>(std::move(out));
  };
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
    // Any row that is not an array fails with a type error before any element converts. Element
    // failures instead become query errors below.
    if (!row.is_array()) return fail(invalid_type(row, "a sequence").to_db_error());
  }
  std::vector<std::vector<Value>> rows;
  rows.reserve(root.size());
  for (size_t i = 0; i < root.size(); ++i) {
    auto values = convert_elements(root.at(i));
    // The first failing element in any row ends the whole batch; no partial rows are returned.
    if (!values) return fail(DbError::query(std::move(values).error()));
    rows.push_back(std::move(*values));
  }
  return rows;
}

}  // namespace zq
