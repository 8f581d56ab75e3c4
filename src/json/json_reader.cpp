/*
 * Reads one JSON value in a single recursive-descent pass over the document's own copy of the
 * text. Parser pushes each finished value as a Node onto `stack_`. When an array or object closes,
 * its children move as one contiguous block into `doc_.nodes`, and the container takes that
 * block's start index as its payload. The root is appended last. Strings are unescaped in place
 * over the copied text, and numbers are classified as unsigned, signed, big integer or float.
 * Every line feed that is skipped is recorded in `doc_.newlines`, and the current line and line
 * start are tracked so that a failure reports a line and column.
 */
#include "json/json_reader.h"

#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/fault.h"
#include "json/json_number.h"

namespace zq {

namespace {

using json_detail::DocumentData;
using json_detail::Node;

// The count takes the top 48 bits of the packed fourth word; the type and class take the low two
// bytes.
constexpr uint64_t kMaxCount = (uint64_t{1} << 48) - 1;

// The fourth word packs the type in bits 0-7, the class in bits 8-15 and the count from bit 16 up.
Node make_node(JsonType type, NumberClass cls, uint64_t begin, uint64_t end, uint64_t payload,
               uint64_t count) {
  ZQ_INVARIANT(count <= kMaxCount, "JSON node count fits its field");
  return Node{begin, end, payload,
              static_cast<uint64_t>(type) | (static_cast<uint64_t>(cls) << 8) | (count << 16)};
}

bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Callers pass code points up to 0x10FFFF. For example, 0xE9 becomes the two bytes 0xC3 0xA9.
size_t encode_utf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xc0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3f));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xe0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out[2] = static_cast<char>(0x80 | (cp & 0x3f));
    return 3;
  }
  out[0] = static_cast<char>(0xf0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
  out[3] = static_cast<char>(0x80 | (cp & 0x3f));
  return 4;
}

class Parser {
 public:
  explicit Parser(DocumentData& doc) : doc_(doc), t_(doc.text.data()), n_(doc.text.size()) {
    // Compact JSON averages some 8 bytes per node; the guess saves most regrowth copies.
    doc_.nodes.reserve(static_cast<size_t>(n_ / 8) + 1);
  }

  // A successful parse_value(0) leaves exactly the root on `stack_`. Appending it last makes the
  // root the final node of the document.
  bool run() {
    if (!parse_value(0)) return false;
    skip_whitespace();
    // The column points at the first trailing byte itself.
    if (i_ < n_) return fail("trailing characters", i_ + 1);
    doc_.nodes.push_back(stack_.back());
    return true;
  }

  JsonError take_error() { return std::move(error_); }

 private:
  // Records an error positioned after the bytes before `end` on the current line. The only line
  // feed that whitespace skipping has not counted is an offending byte itself, which starts the
  // next line.
  bool fail(const char* message, uint64_t end) {
    // Example: a raw line feed inside a string fails with end just past it, so the error reads
    // line+1, column 0.
    if (end > line_start_ && t_[end - 1] == '\n') {
      error_ = JsonError(message, JsonPosition{line_ + 1, 0});
    } else {
      error_ = JsonError(message, JsonPosition{line_, end - line_start_});
    }
    return false;
  }

  void skip_whitespace() {
    while (i_ < n_) {
      char c = t_[i_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (c == '\n') {
        // Raw line feeds inside strings are rejected, so in a document that parses, this records
        // every line feed in the text.
        doc_.newlines.push_back(i_);
        ++line_;
        line_start_ = ++i_;
      } else {
        break;
      }
    }
  }

  // `depth` is the number of arrays and objects enclosing the value.
  bool parse_value(size_t depth) {
    skip_whitespace();
    if (i_ == n_) return fail("EOF while parsing a value", n_);
    switch (t_[i_]) {
      case 'n':
        return parse_literal("null", JsonType::Null, 0);
      case 't':
        return parse_literal("true", JsonType::Bool, 1);
      case 'f':
        return parse_literal("false", JsonType::Bool, 0);
      case '"':
        return parse_string();
      case '[':
        return parse_array(depth + 1);
      case '{':
        return parse_object(depth + 1);
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        return parse_number();
      default:
        return fail("expected value", i_ + 1);
    }
  }

  // The switch in parse_value has already matched the first letter. Failing with i_ after the
  // increment counts the mismatched byte in the column. The class is only a filler for
  // non-numbers.
  bool parse_literal(std::string_view word, JsonType type, uint64_t payload) {
    uint64_t begin = i_++;
    for (size_t k = 1; k < word.size(); ++k) {
      if (i_ == n_) return fail("EOF while parsing a value", n_);
      if (t_[i_++] != word[k]) return fail("expected ident", i_);
    }
    stack_.push_back(make_node(type, NumberClass::Unsigned, begin, i_, payload, 0));
    return true;
  }

  // Moves the children pushed since `mark` into the document and pushes their container.
  void close_container(JsonType type, uint64_t begin, size_t mark, uint64_t count) {
    // Children of nested containers moved out earlier, so descendants always precede their
    // ancestors. Example `[[1],2]`: 1 goes to index 0, and the inner array (first=0) plus 2 go to
    // 1 and 2. The outer array then has first=1 and count 2, and run() appends it at index 3.
    auto first = static_cast<uint64_t>(doc_.nodes.size());
    doc_.nodes.insert(doc_.nodes.end(), stack_.begin() + static_cast<std::ptrdiff_t>(mark),
                      stack_.end());
    stack_.resize(mark);
    stack_.push_back(make_node(type, NumberClass::Unsigned, begin, i_, first, count));
  }

  bool parse_array(size_t level) {
    // The top-level array arrives with level 1, so the 128th nested container fails here.
    if (level >= kJsonMaxDepth) return fail("recursion limit exceeded", i_ + 1);
    uint64_t begin = i_++;
    size_t mark = stack_.size();
    skip_whitespace();
    if (i_ == n_) return fail("EOF while parsing a list", n_);
    // An empty array skips the loop and closes with count 0.
    if (t_[i_] != ']') {
      for (;;) {
        if (!parse_value(level)) return false;
        skip_whitespace();
        if (i_ == n_) return fail("EOF while parsing a list", n_);
        char c = t_[i_];
        if (c == ']') break;
        if (c != ',') return fail("expected `,` or `]`", i_ + 1);
        ++i_;
        skip_whitespace();
        if (i_ == n_) return fail("EOF while parsing a value", n_);
        if (t_[i_] == ']') return fail("trailing comma", i_ + 1);
      }
    }
    ++i_;  // ']'
    close_container(JsonType::Array, begin, mark, stack_.size() - mark);
    return true;
  }

  bool parse_object(size_t level) {
    if (level >= kJsonMaxDepth) return fail("recursion limit exceeded", i_ + 1);
    uint64_t begin = i_++;
    size_t mark = stack_.size();
    skip_whitespace();
    if (i_ == n_) return fail("EOF while parsing an object", n_);
    if (t_[i_] != '}') {
      for (;;) {
        // Each key becomes a String node on the stack just before its value, so members sit as
        // key, value pairs.
        if (t_[i_] != '"') return fail("key must be a string", i_ + 1);
        if (!parse_string()) return false;
        skip_whitespace();
        if (i_ == n_) return fail("EOF while parsing an object", n_);
        if (t_[i_] != ':') return fail("expected `:`", i_ + 1);
        ++i_;
        if (!parse_value(level)) return false;
        skip_whitespace();
        if (i_ == n_) return fail("EOF while parsing an object", n_);
        char c = t_[i_];
        if (c == '}') break;
        if (c != ',') return fail("expected `,` or `}`", i_ + 1);
        ++i_;
        skip_whitespace();
        if (i_ == n_) return fail("EOF while parsing a value", n_);
        if (t_[i_] == '}') return fail("trailing comma", i_ + 1);
      }
    }
    ++i_;  // '}'
    // Key and value nodes alternate, so half the pushed nodes is the member count. Duplicate keys
    // are all kept.
    close_container(JsonType::Object, begin, mark, (stack_.size() - mark) / 2);
    return true;
  }

  // Checks the UTF-8 sequence starting at i_ (a byte >= 0x80): its length, 0 when it is not
  // UTF-8, or -1 when the text ends inside it.
  int utf8_sequence_length() const {
    auto b0 = static_cast<unsigned char>(t_[i_]);
    int len;
    // Tightening the second byte's range rejects overlong forms, surrogates and code points above
    // U+10FFFF without decoding.
    unsigned char lo = 0x80, hi = 0xbf;  // range of the second byte
    if (b0 >= 0xc2 && b0 <= 0xdf) {
      len = 2;
    } else if (b0 >= 0xe0 && b0 <= 0xef) {
      len = 3;
      if (b0 == 0xe0) lo = 0xa0;  // no overlong forms
      if (b0 == 0xed) hi = 0x9f;  // no surrogates
    } else if (b0 >= 0xf0 && b0 <= 0xf4) {
      len = 4;
      if (b0 == 0xf0) lo = 0x90;  // no overlong forms
      if (b0 == 0xf4) hi = 0x8f;  // nothing above U+10FFFF
    } else {
      return 0;
    }
    for (int k = 1; k < len; ++k) {
      // A truncated sequence is reported as EOF rather than as an invalid code point.
      if (i_ + static_cast<uint64_t>(k) >= n_) return -1;
      auto b = static_cast<unsigned char>(t_[i_ + static_cast<uint64_t>(k)]);
      if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xbf)) return 0;
    }
    return len;
  }

  // Reads the four hex digits of a \u escape.
  bool read_hex4(uint32_t& out) {
    // Checking the remaining length first means the loop never reads past the text.
    if (n_ - i_ < 4) return fail("EOF while parsing a string", n_);
    out = 0;
    for (int k = 0; k < 4; ++k) {
      int v = hex_value(static_cast<unsigned char>(t_[i_]));
      ++i_;
      if (v < 0) return fail("invalid escape", i_);
      out = out * 16 + static_cast<uint32_t>(v);
    }
    return true;
  }

  // At a backslash; writes the decoded character at w (never past i_).
  bool parse_escape(uint64_t& w) {
    // The write index trails the read index: every escape is at least two bytes and decodes to at
    // most three, or four for a 12-byte pair.
    ++i_;
    if (i_ == n_) return fail("EOF while parsing a string", n_);
    char c = t_[i_++];
    switch (c) {
      case '"':
        t_[w++] = '"';
        return true;
      case '\\':
        t_[w++] = '\\';
        return true;
      case '/':
        t_[w++] = '/';
        return true;
      case 'b':
        t_[w++] = '\b';
        return true;
      case 'f':
        t_[w++] = '\f';
        return true;
      case 'n':
        t_[w++] = '\n';
        return true;
      case 'r':
        t_[w++] = '\r';
        return true;
      case 't':
        t_[w++] = '\t';
        return true;
      case 'u':
        break;
      default:
        return fail("invalid escape", i_);
    }
    uint32_t cp = 0;
    if (!read_hex4(cp)) return false;
    // A low surrogate is only valid right after a high one, which is handled below.
    if (cp >= 0xdc00 && cp <= 0xdfff) return fail("lone leading surrogate in hex escape", i_);
    if (cp >= 0xd800 && cp <= 0xdbff) {
      for (char expected : {'\\', 'u'}) {
        if (i_ == n_) return fail("EOF while parsing a string", n_);
        if (t_[i_++] != expected) return fail("unexpected end of hex escape", i_);
      }
      uint32_t low = 0;
      if (!read_hex4(low)) return false;
      if (low < 0xdc00 || low > 0xdfff) return fail("lone leading surrogate in hex escape", i_);
      cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
    }
    w += encode_utf8(cp, t_ + w);
    return true;
  }

  // At the opening quote. The unescaped contents are written over the text in place: an escape
  // never decodes to more bytes than it occupies.
  bool parse_string() {
    // The node spans the raw quoted text, while its payload and count give the decoded bytes'
    // offset and length. Bytes between w and the closing quote are left stale.
    uint64_t begin = i_++;
    const uint64_t start = i_;
    uint64_t w = i_;
    for (;;) {
      while (i_ < n_) {
        auto c = static_cast<unsigned char>(t_[i_]);
        // Plain ASCII is copied in this tight loop. Anything needing a check breaks out to the
        // cases below.
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        t_[w++] = static_cast<char>(c);
        ++i_;
      }
      if (i_ == n_) return fail("EOF while parsing a string", n_);
      auto c = static_cast<unsigned char>(t_[i_]);
      if (c == '"') break;
      if (c == '\\') {
        if (!parse_escape(w)) return false;
        continue;
      }
      if (c < 0x20) {
        return fail("control character (\\u0000-\\u001F) found while parsing a string", i_ + 1);
      }
      int len = utf8_sequence_length();
      if (len < 0) return fail("EOF while parsing a string", n_);
      if (len == 0) return fail("invalid unicode code point", i_ + 1);
      // Only sequences validated above are copied, so decoded strings are always UTF-8.
      for (int k = 0; k < len; ++k) t_[w++] = t_[i_++];
    }
    ++i_;  // closing quote
    stack_.push_back(
        make_node(JsonType::String, NumberClass::Unsigned, begin, i_, start, w - start));
    return true;
  }

  // A fraction or exponent part: at least one digit.
  bool parse_digits() {
    if (i_ == n_) return fail("EOF while parsing a value", n_);
    if (!is_digit(static_cast<unsigned char>(t_[i_]))) return fail("invalid number", i_ + 1);
    while (i_ < n_ && is_digit(static_cast<unsigned char>(t_[i_]))) ++i_;
    return true;
  }

  bool parse_number() {
    const uint64_t begin = i_;
    bool negative = false;
    if (t_[i_] == '-') {
      negative = true;
      ++i_;
      if (i_ == n_) return fail("EOF while parsing a value", n_);
    }
    uint64_t magnitude = 0;
    bool beyond_u64 = false;
    auto first = static_cast<unsigned char>(t_[i_]);
    if (first == '0') {
      ++i_;
      // A leading zero may be followed only by a fraction, an exponent or the end, so "01" fails
      // here.
      if (i_ < n_ && is_digit(static_cast<unsigned char>(t_[i_]))) {
        return fail("invalid number", i_ + 1);
      }
    } else if (first >= '1' && first <= '9') {
      while (i_ < n_ && is_digit(static_cast<unsigned char>(t_[i_]))) {
        auto digit = static_cast<uint64_t>(t_[i_] - '0');
        // The test stops accumulation before the value would wrap. 18446744073709551615 still
        // fits, and one more than it sets beyond_u64.
        if (!beyond_u64 && magnitude > (UINT64_MAX - digit) / 10) beyond_u64 = true;
        if (!beyond_u64) magnitude = magnitude * 10 + digit;
        ++i_;
      }
    } else {
      ++i_;
      return fail("invalid number", i_);
    }
    bool is_float = false;
    if (i_ < n_ && t_[i_] == '.') {
      ++i_;
      is_float = true;
      if (!parse_digits()) return false;
    }
    if (i_ < n_ && (t_[i_] == 'e' || t_[i_] == 'E')) {
      ++i_;
      is_float = true;
      if (i_ < n_ && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (!parse_digits()) return false;
    }
    if (!is_float && !beyond_u64) {
      // "-0" without a fraction is stored as unsigned 0.
      if (!negative || magnitude == 0) {
        stack_.push_back(
            make_node(JsonType::Number, NumberClass::Unsigned, begin, i_, magnitude, 0));
        return true;
      }
      // The largest magnitude allowed is 2^63, so -9223372036854775808 is accepted, and unsigned
      // wraparound of 0 - magnitude yields its i64 bits.
      if (magnitude <= uint64_t{1} << 63) {
        // Two's complement of the magnitude: the i64 value's bits.
        stack_.push_back(
            make_node(JsonType::Number, NumberClass::Signed, begin, i_, 0 - magnitude, 0));
        return true;
      }
    }
    // Fractions, exponents and integers outside the u64/i64 ranges are converted to double.
    // Underflow quietly yields 0 or -0, and only an infinite result is an error.
    bool overflow = false;
    double value = json_number_to_double(
        std::string_view(t_ + begin, static_cast<size_t>(i_ - begin)), overflow);
    if (overflow) return fail("number out of range", i_);
    stack_.push_back(make_node(JsonType::Number,
                               is_float ? NumberClass::Float : NumberClass::BigInteger, begin, i_,
                               std::bit_cast<uint64_t>(value), 0));
    return true;
  }

  DocumentData& doc_;
  char* t_;
  const uint64_t n_;
  uint64_t i_ = 0;
  uint64_t line_ = 1;
  uint64_t line_start_ = 0;
  // Nodes here are moved into `doc_.nodes` only when their enclosing container closes, which keeps
  // each container's children contiguous.
  std::vector<Node> stack_;  // finished values whose container is still open
  JsonError error_;
};

}  // namespace

// The text is copied into owned storage first because parsing rewrites string contents in place.
// The caller's buffer is left untouched, and the document keeps the bytes its nodes point into.
JsonResult<JsonDocument> parse_json(std::string_view text) {
  auto data = std::make_unique<DocumentData>();
  data->text.assign(text);
  Parser parser(*data);
  if (!parser.run()) return json_fail(parser.take_error());
  return JsonDocument(std::move(data));
}

}  // namespace zq
