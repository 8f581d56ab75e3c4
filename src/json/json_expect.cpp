/*
 * Builds the error values that typed JSON readers return, and implements the non-template scalar
 * readers and FieldTracker. Each message joins describe_json_value, which names the node met, with
 * an expectation string. It sits at the node's last byte unless a position is passed in. The
 * scalar readers check the JSON type first (invalid type) and the range second (invalid value).
 * FieldTracker keeps one bit per field in seen_; accept sets it and finish tests it, which is why
 * a shape holds at most 64 fields.
 */
#include "json/json_expect.h"

#include <limits>

#include "base/quoted_text.h"
#include "json/json_number.h"

namespace zq {

namespace {

std::string integer_text(const JsonNode& node) {
  // The only caller passes Unsigned or Signed numbers. as_u64 covers the first class, so as_i64 is
  // set for the second.
  if (auto u = node.as_u64()) return std::to_string(*u);
  return std::to_string(*node.as_i64());
}

template <typename T>
JsonResult<T> read_unsigned(const JsonNode& node, std::string_view expected) {
  // The type is checked first, so a Float or BigInteger is an invalid type even when its value
  // would fit.
  if (!node.is_number() || !node.is_small_integer()) return json_fail(invalid_type(node, expected));
  auto v = node.as_u64();
  // Example for u8: 300 passes as_u64 but exceeds 255; -1 has no u64 form, so as_u64 is nullopt.
  // Both give invalid value.
  if (!v || *v > std::numeric_limits<T>::max()) return json_fail(invalid_value(node, expected));
  return static_cast<T>(*v);
}

}  // namespace

std::string describe_json_value(const JsonNode& node) {
  switch (node.type()) {
    case JsonType::Null:
      return "unit value";
    case JsonType::Bool:
      return node.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonType::Array:
      return "sequence";
    case JsonType::Object:
      return "map";
    case JsonType::String: {
      return "string " + quote_text(node.as_string());
    }
    case JsonType::Number:
      if (node.is_small_integer()) return "integer `" + integer_text(node) + "`";
      // Every number that is not a small integer is shown through its double, so an integer
      // written with more digits than 64 bits hold shows as floating point.
      return "floating point `" + format_json_double(node.as_double()) + "`";
  }
  return {};
}

std::string expected_names(std::span<const std::string_view> names) {
  ZQ_INVARIANT(!names.empty(), "an expectation names at least one choice");
  auto quoted = [](std::string_view name) {
    std::string out = "`";
    out.append(name);
    out += '`';
    return out;
  };
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  // Three or more names are joined by commas with no final "or".
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

JsonError invalid_type(const JsonNode& found, std::string_view expected) {
  return JsonError(
      "invalid type: " + describe_json_value(found) + ", expected " + std::string(expected),
      found.end_position());
}

JsonError invalid_type(std::string_view found, std::string_view expected, JsonPosition at) {
  return JsonError("invalid type: " + std::string(found) + ", expected " + std::string(expected),
                   at);
}

JsonError invalid_value(const JsonNode& found, std::string_view expected) {
  return JsonError(
      "invalid value: " + describe_json_value(found) + ", expected " + std::string(expected),
      found.end_position());
}

JsonError invalid_length(uint64_t length, std::string_view expected, JsonPosition at) {
  return JsonError(
      "invalid length " + std::to_string(length) + ", expected " + std::string(expected), at);
}

JsonError missing_field(std::string_view field, JsonPosition at) {
  return JsonError("missing field `" + std::string(field) + "`", at);
}

JsonError duplicate_field(std::string_view field, JsonPosition at) {
  return JsonError("duplicate field `" + std::string(field) + "`", at);
}

JsonError unknown_field(std::string_view field, std::span<const std::string_view> expected,
                        JsonPosition at) {
  // An empty list would break expected_names' invariant, so it gets a text of its own.
  if (expected.empty()) {
    return JsonError("unknown field `" + std::string(field) + "`, there are no fields", at);
  }
  return JsonError(
      "unknown field `" + std::string(field) + "`, expected " + expected_names(expected), at);
}

JsonError unknown_variant(std::string_view variant, std::span<const std::string_view> expected,
                          JsonPosition at) {
  if (expected.empty()) {
    return JsonError("unknown variant `" + std::string(variant) + "`, there are no variants", at);
  }
  return JsonError(
      "unknown variant `" + std::string(variant) + "`, expected " + expected_names(expected), at);
}

JsonError trailing_characters(const JsonNode& first_extra) {
  // Placed at the begin of the extra element, unlike the other node-based errors, which are placed
  // at the end.
  return JsonError("trailing characters", first_extra.begin_position());
}

JsonError number_out_of_range(const JsonNode& number) {
  return JsonError("number out of range", number.end_position());
}

JsonResult<bool> read_bool(const JsonNode& node) {
  if (!node.is_bool()) return json_fail(invalid_type(node, "a boolean"));
  return node.as_bool();
}

JsonResult<std::string_view> read_string(const JsonNode& node) {
  if (!node.is_string()) return json_fail(invalid_type(node, "a string"));
  return node.as_string();
}

JsonResult<std::string> read_text(const JsonNode& node) {
  ZQ_JSON_ASSIGN_OR_RETURN(std::string_view text, read_string(node));
  return std::string(text);
}

JsonResult<uint8_t> read_u8(const JsonNode& node) {
  return read_unsigned<uint8_t>(node, "u8");
}

JsonResult<uint16_t> read_u16(const JsonNode& node) {
  return read_unsigned<uint16_t>(node, "u16");
}

JsonResult<uint32_t> read_u32(const JsonNode& node) {
  return read_unsigned<uint32_t>(node, "u32");
}

JsonResult<uint64_t> read_u64(const JsonNode& node) {
  return read_unsigned<uint64_t>(node, "u64");
}

JsonResult<int64_t> read_i64(const JsonNode& node) {
  if (!node.is_number() || !node.is_small_integer()) return json_fail(invalid_type(node, "i64"));
  auto v = node.as_i64();
  if (!v) return json_fail(invalid_value(node, "i64"));
  return *v;
}

JsonResult<i128> read_i128(const JsonNode& node) {
  // Unlike read_i64, a BigInteger is accepted and only Float is the wrong type. An integer that
  // does not fit i128 reports number out of range rather than invalid value.
  if (!node.is_number() || node.number_class() == NumberClass::Float) {
    return json_fail(invalid_type(node, "i128"));
  }
  auto v = node.as_i128();
  if (!v) return json_fail(number_out_of_range(node));
  return *v;
}

JsonResult<double> read_f64(const JsonNode& node) {
  if (!node.is_number()) return json_fail(invalid_type(node, "f64"));
  // Any number class is accepted, and every number the document holds has a finite double.
  return node.as_double();
}

JsonResult<float> read_f32(const JsonNode& node) {
  if (!node.is_number()) return json_fail(invalid_type(node, "f32"));
  return node.as_float();
}

JsonResult<std::optional<size_t>> FieldTracker::accept(const JsonNode& key) {
  std::string_view name = key.as_string();
  for (size_t i = 0; i < shape_.fields.size(); ++i) {
    if (shape_.fields[i] != name) continue;
    // The seen bit of the matching field catches a repeat before it is set, so only the second
    // occurrence of a field fails.
    if (seen(i)) return json_fail(duplicate_field(name, key.end_position()));
    seen_ |= uint64_t{1} << i;
    return std::optional<size_t>(i);
  }
  // Unknown keys never touch seen_, so when they are skipped, an unknown key that repeats is not a
  // duplicate.
  if (shape_.deny_unknown) {
    return json_fail(unknown_field(name, shape_.fields, key.end_position()));
  }
  return std::optional<size_t>();
}

JsonResult<void> FieldTracker::finish(JsonPosition at) const {
  for (size_t i = 0; i < shape_.fields.size(); ++i) {
    // Declaration order decides which field is named when several are missing. Fields whose
    // required bit is clear may stay absent.
    if (((shape_.required >> i) & 1) && !seen(i))
      return json_fail(missing_field(shape_.fields[i], at));
  }
  return {};
}

JsonError record_too_short(const JsonNode& array, const RecordShape& shape, size_t field) {
  // The length reported is the index of the first missing required field, not the array's size.
  // With three fields where only field 2 is required, a one-element array reports invalid length
  // 2.
  return invalid_length(
      field,
      std::string(shape.expecting) + " with " + std::to_string(shape.fields.size()) + " elements",
      array.end_position());
}

}  // namespace zq
