#include "json/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "json/json_number.h"

namespace zq {

namespace {

// For each byte: 0 when it is written as is, else the character of its short escape, or 'u' for
// the \u00XX form.
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[static_cast<size_t>(c)] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}
constexpr std::array<char, 256> kEscape = make_escape_table();

// How many bytes each byte takes in a JSON string: 1 as is, 2 in a short escape, 6 as \u00XX.
constexpr std::array<uint8_t, 256> make_length_table() {
  std::array<uint8_t, 256> table{};
  for (size_t c = 0; c < 256; ++c) {
    table[c] = kEscape[c] == 0 ? 1 : kEscape[c] == 'u' ? 6 : 2;
  }
  return table;
}
constexpr std::array<uint8_t, 256> kEscapedLength = make_length_table();

// Whether any of the eight bytes of `chunk` is written escaped: a byte below 0x20, '"' or '\\'.
// Each test is the exact "some byte is zero" test on a transformed word.
constexpr bool chunk_needs_escape(uint64_t chunk) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = kOnes * 0x80;
  const uint64_t quote = chunk ^ (kOnes * '"');
  const uint64_t backslash = chunk ^ (kOnes * '\\');
  const uint64_t below_space = (chunk - kOnes * 0x20) & ~chunk;
  const uint64_t is_quote = (quote - kOnes) & ~quote;
  const uint64_t is_backslash = (backslash - kOnes) & ~backslash;
  return ((below_space | is_quote | is_backslash) & kHigh) != 0;
}

}  // namespace

char* write_json_string(char* p, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  *p++ = '"';
  // Whole words without a byte to escape are passed over first; the byte loop starts at the
  // first word that holds one (or at the last few bytes).
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t chunk;
    std::memcpy(&chunk, text.data() + i, 8);
    if (chunk_needs_escape(chunk)) break;
  }
  size_t run = 0;  // start of the bytes not yet copied
  for (; i < text.size(); ++i) {
    const char e = kEscape[static_cast<unsigned char>(text[i])];
    if (e == 0) continue;
    std::memcpy(p, text.data() + run, i - run);
    p += i - run;
    run = i + 1;
    *p++ = '\\';
    if (e == 'u') {
      const auto c = static_cast<unsigned char>(text[i]);
      *p++ = 'u';
      *p++ = '0';
      *p++ = '0';
      *p++ = kHex[c >> 4];
      *p++ = kHex[c & 15];
    } else {
      *p++ = e;
    }
  }
  std::memcpy(p, text.data() + run, text.size() - run);
  p += text.size() - run;
  *p++ = '"';
  return p;
}

void append_json_string(std::string& out, std::string_view text) {
  // Sized exactly first, so a long text costs no room it does not use.
  size_t length = 2;
  for (char c : text) length += kEscapedLength[static_cast<unsigned char>(c)];
  const size_t at = out.size();
  out.resize(at + length);
  write_json_string(out.data() + at, text);
}

void JsonWriter::begin_object() {
  separate();
  out_ += '{';
  need_comma_ = false;
}

void JsonWriter::end_object() {
  out_ += '}';
  need_comma_ = true;
}

void JsonWriter::begin_array() {
  separate();
  out_ += '[';
  need_comma_ = false;
}

void JsonWriter::end_array() {
  out_ += ']';
  need_comma_ = true;
}

void JsonWriter::key(std::string_view name) {
  separate();
  append_json_string(out_, name);
  out_ += ':';
  need_comma_ = false;
}

void JsonWriter::write_string(std::string_view text) {
  separate();
  append_json_string(out_, text);
}

void JsonWriter::write_i64(int64_t v) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  out_.append(buf, r.ptr);
}

void JsonWriter::write_u64(uint64_t v) {
  separate();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof(buf), v);
  out_.append(buf, r.ptr);
}

void JsonWriter::write_i128(i128 v) {
  separate();
  u128 magnitude = static_cast<u128>(v);
  if (v < 0) {
    out_ += '-';
    magnitude = static_cast<u128>(0) - magnitude;
  }
  append_u128(out_, magnitude);
}

void JsonWriter::write_double(double v) {
  separate();
  if (!std::isfinite(v)) {
    out_ += "null";
    return;
  }
  append_json_double(out_, v);
}

void JsonWriter::write_bool(bool v) {
  separate();
  out_ += v ? "true" : "false";
}

void JsonWriter::write_null() {
  separate();
  out_ += "null";
}

void JsonWriter::write_raw(std::string_view json) {
  separate();
  out_ += json;
}

void write_json_node(const JsonNode& node, JsonWriter& out) {
  switch (node.type()) {
    case JsonType::Null:
      out.write_null();
      return;
    case JsonType::Bool:
      out.write_bool(node.as_bool());
      return;
    case JsonType::Number:
      out.write_raw(node.number_text());
      return;
    case JsonType::String:
      out.write_string(node.as_string());
      return;
    case JsonType::Array:
      out.begin_array();
      for (size_t i = 0; i < node.size(); ++i) write_json_node(node.at(i), out);
      out.end_array();
      return;
    case JsonType::Object:
      out.begin_object();
      for (size_t i = 0; i < node.size(); ++i) {
        out.key(node.key(i).as_string());
        write_json_node(node.value(i), out);
      }
      out.end_object();
      return;
  }
}

void write_json_node_canonical(const JsonNode& node, JsonWriter& out) {
  switch (node.type()) {
    case JsonType::Number:
      switch (node.number_class()) {
        case NumberClass::Unsigned:
          out.write_u64(*node.as_u64());
          return;
        case NumberClass::Signed:
          out.write_i64(*node.as_i64());
          return;
        default:
          out.write_double(node.as_double());
          return;
      }
    case JsonType::Array:
      out.begin_array();
      for (size_t i = 0; i < node.size(); ++i) write_json_node_canonical(node.at(i), out);
      out.end_array();
      return;
    case JsonType::Object: {
      // Member indexes by key, a repeated key's later members after its earlier ones.
      std::vector<size_t> order(node.size());
      for (size_t i = 0; i < order.size(); ++i) order[i] = i;
      std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return node.key(a).as_string() < node.key(b).as_string();
      });
      out.begin_object();
      for (size_t k = 0; k < order.size(); ++k) {
        std::string_view name = node.key(order[k]).as_string();
        if (k + 1 < order.size() && node.key(order[k + 1]).as_string() == name) continue;
        out.key(name);
        write_json_node_canonical(node.value(order[k]), out);
      }
      out.end_object();
      return;
    }
    default:
      write_json_node(node, out);
      return;
  }
}

}  // namespace zq
