/*
 * Converts a Value to and from its externally tagged JSON form. serialize_value writes Null as a
 * bare string and every other variant as a one-member object keyed by its name. deserialize_value
 * accepts either shape, maps the name to an index through kVariants and hands the payload to
 * read_payload, which builds the Value or returns the reader's error. The table follows
 * ValueKind's numbering, so one index serves both the name lookup and the switch.
 */
#include "storage/value_json.h"

#include <string_view>

#include "json/json_expect.h"

namespace zq {

namespace {

constexpr std::string_view kVariants[] = {"Null", "Int", "Decimal", "Text", "Blob"};

JsonResult<Value> read_payload(size_t variant, const JsonNode& payload) {
  switch (variant) {
    case 0:
      if (!payload.is_null()) return json_fail(invalid_type(payload, "unit"));
      return Value::null();
    case 1: {
      // Refusing the Float class keeps a number with a fraction or exponent out of an Int; as_i64
      // then yields nothing for an integer beyond i64, which is reported as out of range.
      if (!payload.is_number() || payload.number_class() == NumberClass::Float) {
        return json_fail(invalid_type(payload, "i64"));
      }
      auto v = payload.as_i64();
      if (!v) return json_fail(number_out_of_range(payload));
      return Value::integer(*v);
    }
    case 2: {
      ZQ_JSON_ASSIGN_OR_RETURN(i128 millionths, read_i128(payload));
      return Value::decimal(millionths);
    }
    case 3: {
      ZQ_JSON_ASSIGN_OR_RETURN(std::string_view text, read_string(payload));
      return Value::text(std::string(text));
    }
    // Only index 4 reaches here, since variant_index returns 0 to 4; each element must read as a
    // byte, so [1,256] fails at its second element.
    default: {
      if (!payload.is_array()) return json_fail(invalid_type(payload, "a sequence"));
      Value::Bytes bytes;
      bytes.reserve(payload.size());
      for (size_t i = 0; i < payload.size(); ++i) {
        ZQ_JSON_ASSIGN_OR_RETURN(uint8_t b, read_u8(payload.at(i)));
        bytes.push_back(b);
      }
      return Value::blob(std::move(bytes));
    }
  }
}

std::optional<size_t> variant_index(std::string_view name) {
  for (size_t i = 0; i < std::size(kVariants); ++i) {
    if (kVariants[i] == name) return i;
  }
  return std::nullopt;
}

}  // namespace

void serialize_value(const Value& value, JsonWriter& out) {
  switch (value.kind()) {
    case ValueKind::Null:
      out.write_string("Null");
      return;
    case ValueKind::Int:
      out.begin_object();
      out.key("Int");
      out.write_i64(value.as_int());
      out.end_object();
      return;
    case ValueKind::Decimal:
      out.begin_object();
      out.key("Decimal");
      out.write_i128(value.as_decimal());
      out.end_object();
      return;
    case ValueKind::Text:
      out.begin_object();
      out.key("Text");
      out.write_string(value.as_text());
      out.end_object();
      return;
    case ValueKind::Blob:
      out.begin_object();
      out.key("Blob");
      out.begin_array();
      for (uint8_t b : value.as_blob()) out.write_u64(b);
      out.end_array();
      out.end_object();
      return;
  }
}

JsonResult<Value> deserialize_value(const JsonNode& node) {
  if (node.is_string()) {
    std::string_view name = node.as_string();
    auto variant = variant_index(name);
    if (!variant) return json_fail(unknown_variant(name, kVariants, node.end_position()));
    // A known name other than Null carries a payload, so its bare string form is a type error
    // rather than an unknown variant.
    if (*variant != 0) {
      return json_fail(invalid_type("unit variant", "newtype variant", node.end_position()));
    }
    return Value::null();
  }
  if (!node.is_object()) return json_fail(JsonError("expected value", node.begin_position()));
  if (node.size() == 0) return json_fail(JsonError("expected value", node.end_position()));
  JsonNode key = node.key(0);
  auto variant = variant_index(key.as_string());
  if (!variant) return json_fail(unknown_variant(key.as_string(), kVariants, key.end_position()));
  // The first member's payload is read before the member count is checked, so a bad payload is
  // reported ahead of an extra member.
  ZQ_JSON_ASSIGN_OR_RETURN(Value value, read_payload(*variant, node.value(0)));
  // A second member is reported where the first member's value ends, e.g. {"Int":1,"Text":"a"}
  // fails just after the 1.
  if (node.size() > 1) {
    return json_fail(JsonError("expected value", node.value(0).end_position()));
  }
  return value;
}

}  // namespace zq
