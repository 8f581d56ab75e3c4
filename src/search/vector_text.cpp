#include "search/vector_text.h"

#include <cmath>

#include "json/json_expect.h"
#include "json/json_number.h"
#include "json/json_reader.h"

namespace zq {
namespace {

bool is_json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The end of the JSON number starting at `i`, or npos when none starts there.
size_t scan_number(std::string_view t, size_t i) {
  const size_t n = t.size();
  if (i < n && t[i] == '-') ++i;
  if (i >= n || !is_digit(t[i])) return std::string_view::npos;
  if (t[i] == '0') {
    ++i;
  } else {
    while (i < n && is_digit(t[i])) ++i;
  }
  if (i < n && t[i] == '.') {
    ++i;
    if (i >= n || !is_digit(t[i])) return std::string_view::npos;
    while (i < n && is_digit(t[i])) ++i;
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    if (i >= n || !is_digit(t[i])) return std::string_view::npos;
    while (i < n && is_digit(t[i])) ++i;
  }
  // A digit or letter right after the number is no separator; leave that text to the reader.
  if (i < n && !is_json_space(t[i]) && t[i] != ',' && t[i] != ']') return std::string_view::npos;
  return i;
}

// The direct scan of "[n, n, ...]" with whitespace around the tokens. Leaves every other text
// (syntax errors, other types, numbers beyond the single-precision range) to the JSON reader by
// returning false; on true `out` holds exactly what the reader would give.
bool scan_plain_vector(std::string_view t, std::vector<float>& out) {
  out.clear();
  size_t i = 0;
  const size_t n = t.size();
  auto skip = [&] {
    while (i < n && is_json_space(t[i])) ++i;
  };
  skip();
  if (i >= n || t[i] != '[') return false;
  ++i;
  skip();
  if (i < n && t[i] == ']') {
    ++i;
  } else {
    for (;;) {
      const size_t end = scan_number(t, i);
      if (end == std::string_view::npos) return false;
      const float value = json_number_to_float(t.substr(i, end - i));
      // An infinity may be a binary32 overflow or a binary64 one, which the reader refuses.
      if (!std::isfinite(value)) return false;
      out.push_back(value);
      i = end;
      skip();
      if (i >= n) return false;
      if (t[i] == ']') {
        ++i;
        break;
      }
      if (t[i] != ',') return false;
      ++i;
      skip();
    }
  }
  skip();
  return i == n;
}

JsonResult<std::vector<float>> read_number_array(const JsonNode& node) {
  if (!node.is_array()) return json_fail(invalid_type(node, "a sequence"));
  std::vector<float> out;
  out.reserve(node.size());
  for (size_t i = 0; i < node.size(); ++i) {
    ZQ_JSON_ASSIGN_OR_RETURN(float value, read_f32(node.at(i)));
    out.push_back(value);
  }
  return out;
}

}  // namespace

JsonResult<std::vector<float>> read_vector_json_text(std::string_view text) {
  std::vector<float> out;
  if (scan_plain_vector(text, out)) return out;
  ZQ_JSON_ASSIGN_OR_RETURN(JsonDocument document, parse_json(text));
  return read_number_array(document.root());
}

DbError vector_json_error(const JsonError& error) {
  return DbError::query(error.to_string());
}

JsonResult<std::vector<float>> read_bounded_component_list(const JsonNode& node) {
  if (!node.is_array()) {
    return json_fail(invalid_type(node, "a sequence containing at most 4096 entries"));
  }
  std::vector<float> out;
  out.reserve(std::min<size_t>(node.size(), kMaxSourceVectorComponents));
  for (size_t i = 0; i < node.size(); ++i) {
    if (i == kMaxSourceVectorComponents) {
      return json_fail(JsonError("persistent retrieval sequence exceeds its limit",
                                 node.at(i).begin_position()));
    }
    ZQ_JSON_ASSIGN_OR_RETURN(float value, read_f32(node.at(i)));
    out.push_back(value);
  }
  return out;
}

Result<std::vector<float>> parse_index_vector_text(std::string_view text, uint64_t dimensions) {
  std::vector<float> components;
  if (!scan_plain_vector(text, components) ||
      components.size() > kMaxSourceVectorComponents) {
    auto document = parse_json(text);
    if (!document) return fail(DbError::schema(document.error().to_string()));
    auto read = read_bounded_component_list(document->root());
    if (!read) return fail(DbError::schema(read.error().to_string()));
    components = std::move(*read);
  }
  if (components.size() != dimensions) {
    return fail(DbError::schema("vector dimensions differ from the index declaration"));
  }
  return components;
}

}  // namespace zq
