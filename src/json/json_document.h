// JsonDocument and JsonNode: the immutable tree that the JSON reader (json/json_reader.h) builds
// from one JSON text, for typed readers (catalog records, predicates, parameters, requests) to
// walk.
//
// The document owns a copy of the text (string contents unescaped in place), one flat array of
// nodes and the offsets of the text's line feeds. A container's children sit next to each other
// in the node array; an object keeps every member in document order as a key node followed by its
// value node, repeated keys included, so a typed reader decides what a repeat means. Every node
// knows where it begins and ends in the text, for messages raised after the syntax parse.
//
// Numbers keep the text they were written with and a classification:
//   Unsigned    no fraction or exponent, value 0 to 2^64 - 1 ("-0" included)
//   Signed      no fraction or exponent, value -2^63 to -1
//   BigInteger  no fraction or exponent, outside both ranges (exact as i128 up to 39 digits)
//   Float       a fraction or an exponent
// Every number of a document has a finite binary64 value: the reader refuses one whose value
// overflows ("number out of range").
//
// A JsonNode is a small handle (document + node) and is only valid while its document lives; the
// document's storage does not move when the JsonDocument object itself is moved.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/int128.h"
#include "json/json_error.h"

namespace zq {

enum class JsonType : uint8_t { Null, Bool, Number, String, Array, Object };
enum class NumberClass : uint8_t { Unsigned, Signed, BigInteger, Float };

namespace json_detail {

// One node of the flat array. 32 bytes.
struct Node {
  uint64_t begin;    // offset of the node's first byte in the text
  uint64_t end;      // offset one past its last byte
  uint64_t payload;  // bool; u64 / i64 / double bits; offset of the unescaped string bytes;
                     // index of the first child node
  uint64_t meta;     // type | number class << 8 | count << 16 (string length, element count,
                     // member count)

  JsonType type() const { return static_cast<JsonType>(meta & 0xff); }
  NumberClass number_class() const { return static_cast<NumberClass>((meta >> 8) & 0xff); }
  uint64_t count() const { return meta >> 16; }
};

struct DocumentData {
  std::string text;                // the input; string contents unescaped in place
  std::vector<Node> nodes;         // children before their parent; the root is last
  std::vector<uint64_t> newlines;  // offsets of the line feeds of the text, ascending

  // The position reached after consuming the bytes before `end_offset`.
  JsonPosition position(uint64_t end_offset) const;
};

}  // namespace json_detail

class JsonNode {
 public:
  JsonNode() = default;  // an empty handle, to be assigned before use

  JsonType type() const { return node_->type(); }
  bool is_null() const { return type() == JsonType::Null; }
  bool is_bool() const { return type() == JsonType::Bool; }
  bool is_number() const { return type() == JsonType::Number; }
  bool is_string() const { return type() == JsonType::String; }
  bool is_array() const { return type() == JsonType::Array; }
  bool is_object() const { return type() == JsonType::Object; }

  // REQUIRES: is_bool().
  bool as_bool() const { return node_->payload != 0; }
  // REQUIRES: is_string(). The unescaped bytes (valid UTF-8; may hold NUL characters).
  std::string_view as_string() const;

  // Numbers. REQUIRES: is_number().
  NumberClass number_class() const { return node_->number_class(); }
  // Unsigned or Signed: an integer that fits 64 bits. The others are what callers that classify
  // numbers for conversion treat as floats.
  bool is_small_integer() const {
    return number_class() != NumberClass::BigInteger && number_class() != NumberClass::Float;
  }
  // The number exactly as written ("1.50", "-0", "1E3").
  std::string_view number_text() const;
  // The value when the number is an integer inside the type's range; nullopt otherwise (also for
  // every Float, even 2.0).
  std::optional<uint64_t> as_u64() const;
  std::optional<int64_t> as_i64() const;
  std::optional<i128> as_i128() const;
  // The nearest binary64 value of the number as written (always finite).
  double as_double() const;
  // The nearest binary32 value of the number as written, rounded once from the text; a magnitude
  // beyond the binary32 range gives an infinity.
  float as_float() const;

  // Arrays and objects: the number of elements or members. REQUIRES: is_array() || is_object().
  size_t size() const { return static_cast<size_t>(node_->count()); }
  // REQUIRES: is_array(), i < size().
  JsonNode at(size_t i) const { return child(i); }
  // REQUIRES: is_object(), i < size(). The key node is a string node.
  JsonNode key(size_t i) const { return child(2 * i); }
  JsonNode value(size_t i) const { return child(2 * i + 1); }
  // REQUIRES: is_object(). The value of the first member named `name`, if any.
  std::optional<JsonNode> find(std::string_view name) const;

  // Where the node starts: the position of its first byte, counted inclusively.
  JsonPosition begin_position() const { return doc_->position(node_->begin + 1); }
  // Where the node ends: the position of its last byte, counted inclusively (a string's closing
  // quote, a container's closing bracket, a number's last digit).
  JsonPosition end_position() const { return doc_->position(node_->end); }

 private:
  friend class JsonDocument;
  JsonNode(const json_detail::DocumentData* doc, const json_detail::Node* node)
      : doc_(doc), node_(node) {}
  JsonNode child(size_t i) const {
    return JsonNode(doc_, &doc_->nodes[static_cast<size_t>(node_->payload) + i]);
  }

  const json_detail::DocumentData* doc_ = nullptr;
  const json_detail::Node* node_ = nullptr;
};

class JsonDocument {
 public:
  explicit JsonDocument(std::unique_ptr<json_detail::DocumentData> data) : data_(std::move(data)) {}

  JsonNode root() const { return JsonNode(data_.get(), &data_->nodes.back()); }

 private:
  std::unique_ptr<const json_detail::DocumentData> data_;
};

// Structural equality: same types; numbers of the same class and value (floats by their binary64
// value); strings bytewise; arrays element by element; objects member by member in document
// order, keys included.
bool json_equal(const JsonNode& a, const JsonNode& b);

}  // namespace zq
