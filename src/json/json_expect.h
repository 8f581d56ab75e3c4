// Typed reading on top of a JsonDocument: the messages typed readers raise and small readers for
// the common shapes (scalars, records given as objects or arrays), so that catalog records,
// predicates, parameters and requests report the same texts with little code of their own.
//
// Message templates (the placeholders as the callers' texts require them):
//   "invalid type: {found}, expected {what}"     a value of the wrong JSON type
//   "invalid value: {found}, expected {what}"    the right type with a value out of range
//   "invalid length {n}, expected {what}"        an array too short for a record
//   "missing field `{}`", "duplicate field `{}`"
//   "unknown field `{}`, expected {names}"       names: "`a`", "`a` or `b`", "one of `a`, `b`, `c`"
//   "unknown variant `{}`, expected {names}"
//   "trailing characters"                       an array longer than a record
//   "number out of range"
// where {found} describes the value met: string "abc" (escaped like a Text value's debug text),
// integer `5` (Unsigned and Signed numbers), floating point `1.5` (every other number, written
// as its canonical double), boolean `true`, unit value (null), sequence, map.
//
// Each error carries the position of the node it concerns: its end (last byte) unless stated
// otherwise. The scalar readers name their expectation the same way everywhere: "u8", "u16",
// "u64", "i64", "i128", "f32", "f64", "a boolean", "a string".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fault.h"
#include "base/int128.h"
#include "json/json_document.h"
#include "json/json_error.h"

namespace zq {

// {found} of the templates above.
std::string describe_json_value(const JsonNode& node);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`". REQUIRES: at least one name.
std::string expected_names(std::span<const std::string_view> names);

JsonError invalid_type(const JsonNode& found, std::string_view expected);
// For a found thing that is not a plain value, such as a variant name given without its content:
// invalid_type("unit variant", "struct variant", at).
JsonError invalid_type(std::string_view found, std::string_view expected, JsonPosition at);
JsonError invalid_value(const JsonNode& found, std::string_view expected);
JsonError invalid_length(uint64_t length, std::string_view expected, JsonPosition at);
JsonError missing_field(std::string_view field, JsonPosition at);
JsonError duplicate_field(std::string_view field, JsonPosition at);
JsonError unknown_field(std::string_view field, std::span<const std::string_view> expected,
                        JsonPosition at);
JsonError unknown_variant(std::string_view variant, std::span<const std::string_view> expected,
                          JsonPosition at);
// Positioned at the first byte of the first element that is one too many.
JsonError trailing_characters(const JsonNode& first_extra);
JsonError number_out_of_range(const JsonNode& number);

// Scalars. Integers: Unsigned / Signed numbers inside the type's range; an integer outside it is
// an invalid value ("integer `-1`, expected u64"); a Float or an integer beyond the 64-bit ranges
// is an invalid type ("floating point `5.0`"), as is every non-number. read_i128 takes every
// integer written without fraction or exponent and answers one outside the i128 range with
// "number out of range". read_f64 / read_f32 take any number (read_f32 rounds once from the
// text; beyond the binary32 range it gives an infinity).
JsonResult<bool> read_bool(const JsonNode& node);
JsonResult<std::string_view> read_string(const JsonNode& node);
JsonResult<uint8_t> read_u8(const JsonNode& node);
JsonResult<uint16_t> read_u16(const JsonNode& node);
JsonResult<uint32_t> read_u32(const JsonNode& node);
JsonResult<uint64_t> read_u64(const JsonNode& node);
JsonResult<int64_t> read_i64(const JsonNode& node);
JsonResult<i128> read_i128(const JsonNode& node);
JsonResult<double> read_f64(const JsonNode& node);
JsonResult<float> read_f32(const JsonNode& node);
// read_string's text, owned.
JsonResult<std::string> read_text(const JsonNode& node);

// An array read item by item with `read_one` (JsonResult<T>(const JsonNode&)); anything else is
// an invalid type ("a sequence"). The first failing item's error is returned.
template <typename T, typename ReadOne>
JsonResult<std::vector<T>> read_list(const JsonNode& node, ReadOne&& read_one) {
  if (!node.is_array()) return json_fail(invalid_type(node, "a sequence"));
  std::vector<T> items;
  items.reserve(node.size());
  for (size_t i = 0; i < node.size(); ++i) {
    ZQ_JSON_ASSIGN_OR_RETURN(T item, read_one(node.at(i)));
    items.push_back(std::move(item));
  }
  return items;
}

// A JSON null reads as absent; anything else through `read_one`.
template <typename T, typename ReadOne>
JsonResult<std::optional<T>> read_optional(const JsonNode& node, ReadOne&& read_one) {
  if (node.is_null()) return std::optional<T>();
  ZQ_JSON_ASSIGN_OR_RETURN(T v, read_one(node));
  return std::optional<T>(std::move(v));
}

// Reads an internally tagged enum: an object whose member `tag_key` (anywhere among its members)
// names the variant, or an array whose first element does.
//   read_tag(const JsonNode&) -> JsonResult<Tag> reads the name;
//   read_variant(Tag, const JsonNode&, const std::vector<size_t>* members) reads the rest, where
//     `members` are the object's other member positions, or null for the array form (the
//     elements after the tag).
// A repeated or missing tag fails with "duplicate field"/"missing field"; any other value with
// "invalid type: {found}, expected internally tagged enum {enum_name}".
template <typename ReadTag, typename ReadVariant>
auto read_internally_tagged(const JsonNode& node, std::string_view tag_key,
                            std::string_view enum_name, ReadTag&& read_tag,
                            ReadVariant&& read_variant)
    -> decltype(read_variant(*read_tag(node), node, nullptr)) {
  using Tag = typename decltype(read_tag(node))::value_type;
  if (node.is_object()) {
    std::optional<Tag> tag;
    std::vector<size_t> members;
    members.reserve(node.size());
    for (size_t i = 0; i < node.size(); ++i) {
      const JsonNode key = node.key(i);
      if (key.as_string() != tag_key) {
        members.push_back(i);
        continue;
      }
      if (tag) return json_fail(duplicate_field(tag_key, key.end_position()));
      ZQ_JSON_ASSIGN_OR_RETURN(tag, read_tag(node.value(i)));
    }
    if (!tag) return json_fail(missing_field(tag_key, node.end_position()));
    return read_variant(*tag, node, &members);
  }
  if (node.is_array()) {
    if (node.size() == 0) return json_fail(missing_field(tag_key, node.end_position()));
    ZQ_JSON_ASSIGN_OR_RETURN(Tag tag, read_tag(node.at(0)));
    return read_variant(tag, node, nullptr);
  }
  return json_fail(invalid_type(node, "internally tagged enum " + std::string(enum_name)));
}

// The shape of a record (a struct of named fields) for FieldTracker and read_record.
struct RecordShape {
  std::string_view expecting;                // "struct TableMeta", "struct variant Predicate::In"
  std::span<const std::string_view> fields;  // in declaration order; at most 64
  uint64_t required = 0;                     // bit i: field i must be present
  uint64_t required_in_array = 0;            // bit i: field i must be present in the array form
  bool deny_unknown = false;                 // unknown keys fail instead of being skipped
};

// Follows the keys of a record given as an object, in document order: which field each key is,
// whether it repeats, which required fields never came.
class FieldTracker {
 public:
  explicit FieldTracker(const RecordShape& shape) : shape_(shape) {
    ZQ_INVARIANT(shape.fields.size() <= 64, "a record has at most 64 fields");
  }

  // The field index of a key node, or nullopt for an unknown key that is skipped. Fails with
  // "duplicate field" for a repeated field and, when unknown keys are denied, with "unknown
  // field", both at the key.
  JsonResult<std::optional<size_t>> accept(const JsonNode& key);
  // Fails with "missing field" naming the first absent required field in declaration order.
  JsonResult<void> finish(JsonPosition at) const;
  bool seen(size_t field) const { return (seen_ >> field) & 1; }

 private:
  const RecordShape& shape_;
  uint64_t seen_ = 0;
};

// Reads a record given as an object (any key order) or as an array of its fields in declaration
// order, calling on_field(size_t field_index, const JsonNode& value) -> JsonResult<void> for each
// field present, in document order; the first failure stops the walk and is returned.
//   object form: FieldTracker rules; missing required fields fail at the closing brace
//   array form: an array ending before a required field (required | required_in_array) fails
//     with "invalid length {field index}, expected {expecting} with {field count} elements" at
//     the closing bracket; more elements than fields fail with "trailing characters"
//   any other value: "invalid type: {found}, expected {expecting}"
template <typename OnField>
JsonResult<void> read_record(const JsonNode& node, const RecordShape& shape, OnField&& on_field);

// Implementation of read_record.
JsonError record_too_short(const JsonNode& array, const RecordShape& shape, size_t field);

template <typename OnField>
JsonResult<void> read_record(const JsonNode& node, const RecordShape& shape, OnField&& on_field) {
  if (node.is_object()) {
    FieldTracker tracker(shape);
    for (size_t i = 0; i < node.size(); ++i) {
      ZQ_JSON_ASSIGN_OR_RETURN(std::optional<size_t> field, tracker.accept(node.key(i)));
      if (field) ZQ_JSON_TRY(on_field(*field, node.value(i)));
    }
    return tracker.finish(node.end_position());
  }
  if (node.is_array()) {
    const size_t n = shape.fields.size();
    for (size_t i = 0; i < node.size() && i < n; ++i) ZQ_JSON_TRY(on_field(i, node.at(i)));
    const uint64_t must = shape.required | shape.required_in_array;
    for (size_t i = node.size(); i < n; ++i) {
      if ((must >> i) & 1) return json_fail(record_too_short(node, shape, i));
    }
    if (node.size() > n) return json_fail(trailing_characters(node.at(n)));
    return {};
  }
  return json_fail(invalid_type(node, shape.expecting));
}

// The fields of an internally tagged variant (read_internally_tagged's read_variant), read with
// read_field(Variant&, size_t field_index, const JsonNode& value) -> JsonResult<void>.
//   object form: the members other than the tag, in document order, under FieldTracker rules;
//   array form: the elements after the tag, in declaration order; an array ending before a
//     required field fails with "invalid length {field index}, expected {expecting} with {field
//     count} elements", one with more elements than fields with "invalid length {given},
//     expected {field count} elements in sequence", both at the closing bracket.
template <typename Variant, typename ReadField>
JsonResult<void> read_tagged_object_fields(const JsonNode& object,
                                           const std::vector<size_t>& members,
                                           const RecordShape& shape, Variant& out,
                                           ReadField&& read_field) {
  FieldTracker tracker(shape);
  for (size_t member : members) {
    ZQ_JSON_ASSIGN_OR_RETURN(std::optional<size_t> field, tracker.accept(object.key(member)));
    if (field) ZQ_JSON_TRY(read_field(out, *field, object.value(member)));
  }
  return tracker.finish(object.end_position());
}

template <typename Variant, typename ReadField>
JsonResult<void> read_tagged_array_fields(const JsonNode& array, const RecordShape& shape,
                                          Variant& out, ReadField&& read_field) {
  const size_t given = array.size() - 1;
  const size_t fields = shape.fields.size();
  for (size_t i = 0; i < given && i < fields; ++i) ZQ_JSON_TRY(read_field(out, i, array.at(i + 1)));
  for (size_t i = given; i < fields; ++i) {
    if ((shape.required >> i) & 1) {
      return json_fail(invalid_length(
          i, std::string(shape.expecting) + " with " + std::to_string(fields) + " elements",
          array.end_position()));
    }
  }
  if (given > fields) {
    return json_fail(invalid_length(given, std::to_string(fields) + " elements in sequence",
                                    array.end_position()));
  }
  return {};
}


}  // namespace zq
