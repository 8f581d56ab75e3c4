// JsonWriter: compact JSON text written into one growing buffer, for everything the engine
// writes as JSON (the manifest and other catalog records, predicates, results, reports).
//
// Output has no whitespace at all. The writer places the commas and colons itself; callers write
// keys in the order they choose (declaration order or ascending order) and the writer keeps it.
// Output is byte-stable: equal calls give equal bytes.
//
// Strings: `"` and `\` are escaped with a backslash; U+0000 to U+001F as \b \t \n \f \r where
// such a short form exists, else as \u00 and two lower-case hex digits; every other byte is
// written unchanged, so text must already be UTF-8 (the engine's texts are checked where they
// enter). Doubles: the canonical text of json/json_number.h; a non-finite double has no JSON
// form and is written as null.
//
// The writer does not check the shape of what it is asked to write (a key outside an object, an
// unclosed array); callers write well-formed sequences.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/int128.h"
#include "json/json_document.h"

namespace zq {

class JsonWriter {
 public:
  JsonWriter() = default;
  explicit JsonWriter(size_t initial_capacity) { out_.reserve(initial_capacity); }

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // An object member's key; the member's value follows.
  void key(std::string_view name);

  void write_string(std::string_view text);
  void write_i64(int64_t v);
  void write_u64(uint64_t v);
  void write_i128(i128 v);
  void write_double(double v);
  void write_bool(bool v);
  void write_null();
  // A complete JSON value written as it stands (REQUIRES: valid compact JSON).
  void write_raw(std::string_view json);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  // A comma before every value or key that follows another one at the same level.
  void separate() {
    if (need_comma_) out_ += ',';
    need_comma_ = true;
  }

  std::string out_;
  bool need_comma_ = false;
};

// Appends `text` as a quoted, escaped JSON string.
void append_json_string(std::string& out, std::string_view text);

// The most bytes `text_bytes` bytes of text take as a quoted, escaped JSON string.
constexpr size_t json_string_bound(size_t text_bytes) { return 2 + 6 * text_bytes; }
// Writes `text` as append_json_string does at `p`, which has room for
// json_string_bound(text.size()) bytes; returns the end of what was written.
char* write_json_string(char* p, std::string_view text);

// Writes a node as it was read: members in document order with repeated keys kept, numbers as
// written, strings re-escaped by the writer's rules.
void write_json_node(const JsonNode& node, JsonWriter& out);

// Writes a node in canonical form: object keys in ascending bytewise order, a repeated key
// keeping its last value; Unsigned and Signed numbers as integers, every other number as the
// canonical text of its binary64 value.
void write_json_node_canonical(const JsonNode& node, JsonWriter& out);

}  // namespace zq
