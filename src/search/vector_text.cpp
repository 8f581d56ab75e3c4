#include "search/vector_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/digit_word.h"
#include "base/endian.h"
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

constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The single-precision value of the number written as `sig` x 10^`exp10`, when a binary64
// estimate settles it; nullopt when it cannot (then the full conversion decides).
//
// sig (below 10^19) and 10^|exp10| (up to 10^22, exact) each reach binary64 with one rounding,
// and the product or quotient adds one more, so the estimate lies within 2^-51 of the true value,
// relatively. Rounding to binary32 is monotonic: when both ends of a 2^-50 interval around the
// estimate round to the same float, so does the true value.
std::optional<float> estimate_float(uint64_t sig, int64_t exp10) {
  if (exp10 < -22 || exp10 > 22) return std::nullopt;
  double d = static_cast<double>(sig);
  d = exp10 >= 0 ? d * kPow10[exp10] : d / kPow10[-exp10];
  const double lo = d - d * 0x1p-50;
  const double hi = d + d * 0x1p-50;
  if (hi >= 3.4e38) return std::nullopt;  // near or past the largest float
  const auto flo = static_cast<float>(lo);
  const auto fhi = static_cast<float>(hi);
  if (flo != fhi) return std::nullopt;
  return flo;
}

// Reads the JSON number starting at `i` into `value` (as json_number_to_float gives it) and
// returns its end, or npos when no number starts there or one is followed by something that is
// neither whitespace, a comma nor a closing bracket.
size_t scan_number(std::string_view t, size_t i, float& value) {
  const size_t n = t.size();
  const size_t start = i;
  const bool negative = i < n && t[i] == '-';
  if (negative) ++i;
  if (i >= n || !is_digit(t[i])) return std::string_view::npos;
  uint64_t sig = 0;
  int digits = 0;  // significant digits taken into sig
  bool exact = true;
  int64_t exp10 = 0;
  auto take = [&](char c) {
    const auto d = static_cast<uint64_t>(c - '0');
    if (sig == 0 && d == 0) return;
    if (digits == 19) {
      exact = false;
      return;
    }
    sig = sig * 10 + d;
    ++digits;
  };
  if (t[i] == '0') {
    ++i;
  } else {
    while (i < n && is_digit(t[i])) {
      take(t[i++]);
      if (!exact) ++exp10;
    }
  }
  if (i < n && t[i] == '.') {
    ++i;
    if (i >= n || !is_digit(t[i])) return std::string_view::npos;
    // Long fractions eight digits at a time while sig has room (digits may overcount leading
    // zeros here, which only makes the room check stricter).
    while (exact && digits + 8 <= 19 && i + 8 <= n) {
      const uint64_t w = load_u64(reinterpret_cast<const uint8_t*>(t.data() + i));
      if (leading_digits(w) != 8) break;
      sig = sig * 100000000 + digits_value(w, 8);
      digits += sig == 0 ? 0 : 8;
      exp10 -= 8;
      i += 8;
    }
    while (i < n && is_digit(t[i])) {
      take(t[i++]);
      if (exact) --exp10;
    }
  }
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    bool minus = false;
    if (i < n && (t[i] == '+' || t[i] == '-')) minus = t[i++] == '-';
    if (i >= n || !is_digit(t[i])) return std::string_view::npos;
    int64_t e = 0;
    while (i < n && is_digit(t[i])) {
      e = std::min<int64_t>(e * 10 + (t[i++] - '0'), 100000);
    }
    exp10 += minus ? -e : e;
  }
  if (i < n && !is_json_space(t[i]) && t[i] != ',' && t[i] != ']') return std::string_view::npos;
  std::optional<float> estimate;
  if (sig == 0) {
    estimate = 0.0f;
  } else if (exact) {
    estimate = estimate_float(sig, exp10);
  }
  if (estimate) {
    value = negative ? -*estimate : *estimate;
  } else {
    value = json_number_to_float(t.substr(start, i - start));
  }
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
      float value;
      const size_t end = scan_number(t, i, value);
      if (end == std::string_view::npos) return false;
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
