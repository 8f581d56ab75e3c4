/*
 * Reads values out of the flat node array and the stored text of a JsonDocument. Strings and
 * number texts are slices of that text. Integer and float values come from the node's payload
 * bits, read according to its number class, and containers reach their children by index from the
 * payload. Positions for messages come from a binary search over the stored line-feed offsets.
 * json_equal walks two trees side by side and stops at the first difference.
 */
#include "json/json_document.h"

#include <algorithm>
#include <bit>

#include "json/json_number.h"

namespace zq {

namespace json_detail {

JsonPosition DocumentData::position(uint64_t end_offset) const {
  // Line feeds before `end_offset` fix the line; the column counts the bytes after the last one.
  auto it = std::lower_bound(newlines.begin(), newlines.end(), end_offset);
  auto line_index = static_cast<uint64_t>(it - newlines.begin());
  uint64_t line_start = line_index == 0 ? 0 : newlines[line_index - 1] + 1;
  return JsonPosition{line_index + 1, end_offset - line_start};
}

}  // namespace json_detail

std::string_view JsonNode::as_string() const {
  // Reads at payload, the offset of the unescaped bytes, rather than at begin, so the slice holds
  // neither quotes nor escapes; its length is the count bits of meta.
  return std::string_view(doc_->text)
      .substr(static_cast<size_t>(node_->payload), static_cast<size_t>(node_->count()));
}

std::string_view JsonNode::number_text() const {
  return std::string_view(doc_->text)
      .substr(static_cast<size_t>(node_->begin), static_cast<size_t>(node_->end - node_->begin));
}

std::optional<uint64_t> JsonNode::as_u64() const {
  if (number_class() != NumberClass::Unsigned) return std::nullopt;
  return node_->payload;
}

std::optional<int64_t> JsonNode::as_i64() const {
  switch (number_class()) {
    case NumberClass::Unsigned:
      // An Unsigned value above 2^63 - 1, such as 9223372036854775808, has no int64 form.
      if (node_->payload > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
      return static_cast<int64_t>(node_->payload);
    case NumberClass::Signed:
      return static_cast<int64_t>(node_->payload);
    default:
      return std::nullopt;
  }
}

std::optional<i128> JsonNode::as_i128() const {
  switch (number_class()) {
    case NumberClass::Unsigned:
      return static_cast<i128>(node_->payload);
    case NumberClass::Signed:
      // The payload holds the int64 bit pattern, so it is reinterpreted before widening; widening
      // the raw uint64 would turn -1 into 2^64 - 1.
      return static_cast<i128>(static_cast<int64_t>(node_->payload));
    case NumberClass::BigInteger:
      // Only the text keeps a BigInteger's exact value, so it is parsed again here.
      return parse_i128(number_text());
    case NumberClass::Float:
      return std::nullopt;
  }
  return std::nullopt;
}

double JsonNode::as_double() const {
  switch (number_class()) {
    case NumberClass::Unsigned:
      return static_cast<double>(node_->payload);
    case NumberClass::Signed:
      return static_cast<double>(static_cast<int64_t>(node_->payload));
    case NumberClass::BigInteger:
    case NumberClass::Float:
      // For both classes the payload holds double bits, so a BigInteger gives its nearest binary64
      // value, not its exact value.
      return std::bit_cast<double>(node_->payload);
  }
  return 0;
}

float JsonNode::as_float() const {
  // Rounds from the text rather than from the double payload, so the value is rounded only once.
  return json_number_to_float(number_text());
}

std::optional<JsonNode> JsonNode::find(std::string_view name) const {
  // A linear scan in document order, so when a key repeats, the first member wins.
  for (size_t i = 0; i < size(); ++i) {
    if (key(i).as_string() == name) return value(i);
  }
  return std::nullopt;
}

bool json_equal(const JsonNode& a, const JsonNode& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case JsonType::Null:
      return true;
    case JsonType::Bool:
      return a.as_bool() == b.as_bool();
    case JsonType::String:
      return a.as_string() == b.as_string();
    case JsonType::Number:
      // Different classes never compare equal, so 1 (Unsigned) differs from 1.0 (Float).
      if (a.number_class() != b.number_class()) return false;
      switch (a.number_class()) {
        case NumberClass::Unsigned:
          return a.as_u64() == b.as_u64();
        case NumberClass::Signed:
          return a.as_i64() == b.as_i64();
        // Integers outside both ranges are written without leading zeros, so equal values have
        // equal texts.
        case NumberClass::BigInteger:
          return a.number_text() == b.number_text();
        case NumberClass::Float:
          // Compared by binary64 value, so 1.0 equals 1.00, and 0.0 equals -0.0 under double ==.
          return a.as_double() == b.as_double();
      }
      return false;
    case JsonType::Array:
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a.at(i), b.at(i))) return false;
      }
      return true;
    case JsonType::Object:
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        // Keys are compared position by position, so the same members in a different order compare
        // unequal.
        if (a.key(i).as_string() != b.key(i).as_string()) return false;
        if (!json_equal(a.value(i), b.value(i))) return false;
      }
      return true;
  }
  return false;
}

}  // namespace zq
