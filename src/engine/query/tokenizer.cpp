/*
 * Turns a statement's text into tokens in one pass and stops at the first lexical error. Scanner
 * keeps the byte offset and the character count in step. Tokenizer skips white space, records each
 * token's character position, then dispatches on the first character to a punctuation case or to
 * the string, quoted identifier, number or word reader. Every error goes through positioned_error
 * with the token's starting position, and the open-parenthesis depth carries across the whole
 * pass.
 */
#include "engine/query/tokenizer.h"

#include "base/unicode.h"
#include "engine/query/syntax_error.h"

namespace zq {

namespace {

bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_letter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// Walks the text one character at a time, counting characters.
class Scanner {
 public:
  explicit Scanner(std::string_view sql) : sql_(sql) {}

  std::string_view sql() const { return sql_; }
  bool at_end() const { return byte_ >= sql_.size(); }
  size_t byte() const { return byte_; }
  uint64_t chars() const { return chars_; }

  // The character at the cursor and its byte length. REQUIRES: !at_end().
  char32_t peek(size_t& len) const {
    char32_t cp;
    len = decode_utf8(sql_, byte_, cp);
    return cp;
  }
  // The byte after the cursor's character, or -1 at the end. Only ASCII lookahead is ever needed.
  int peek_ascii_after(size_t len) const {
    size_t at = byte_ + len;
    return at < sql_.size() ? static_cast<unsigned char>(sql_[at]) : -1;
  }
  // Each call counts exactly one character, so `len` must be the byte length of a single
  // character. advance(1) is only used where that character is a single ASCII byte.
  void advance(size_t len) {
    byte_ += len;
    ++chars_;
  }

 private:
  std::string_view sql_;
  size_t byte_ = 0;
  uint64_t chars_ = 0;
};

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view sql) : s_(sql) {}

  // White space is skipped between tokens and never becomes one. char_count is written only when
  // the whole text tokenized, since ZQ_TRY returns on the first error.
  Result<std::vector<Token>> run(uint64_t* char_count) {
    std::vector<Token> tokens;
    while (!s_.at_end()) {
      size_t len;
      char32_t c = s_.peek(len);
      if (is_white_space(c)) {
        s_.advance(len);
        continue;
      }
      Token token;
      token.position = s_.chars();
      ZQ_TRY(read_token(c, len, token));
      tokens.push_back(std::move(token));
    }
    if (char_count) *char_count = s_.chars();
    return tokens;
  }

 private:
  DbError error(uint64_t position, std::string_view message) const {
    return positioned_error(s_.sql(), position, message);
  }

  Status read_token(char32_t c, size_t len, Token& token) {
    auto single = [&](TokenKind kind) {
      token.kind = kind;
      s_.advance(len);
      return ok();
    };
    switch (c) {
      case '(':
        // The depth counts currently open parentheses, so 64 nested `(` pass and the 65th fails,
        // while `(a)(b)` never goes above one. A `)` with no open partner still becomes a token
        // but leaves the depth at 0.
        if (++paren_depth_ > kMaxParenDepth) {
          return fail(error(token.position, "SQL expression nesting exceeds the " +
                                                std::to_string(kMaxParenDepth) + "-level limit"));
        }
        return single(TokenKind::LParen);
      case ')':
        if (paren_depth_ > 0) --paren_depth_;
        return single(TokenKind::RParen);
      case ',':
        return single(TokenKind::Comma);
      case '*':
        return single(TokenKind::Star);
      case '.':
        return single(TokenKind::Dot);
      case ';':
        return single(TokenKind::Semicolon);
      case '=':
        return single(TokenKind::Eq);
      case '!':
        if (s_.peek_ascii_after(len) != '=')
          return fail(error(token.position, "expected `=` after `!`"));
        // Steps over the `!`, and single then steps over the `=`, so the token spans two
        // characters and its position stays at the `!`.
        s_.advance(1);
        return single(TokenKind::Ne);
      case '<': {
        int next = s_.peek_ascii_after(len);
        if (next == '=' || next == '>') {
          s_.advance(1);
          return single(next == '=' ? TokenKind::Le : TokenKind::Ne);
        }
        return single(TokenKind::Lt);
      }
      case '>':
        if (s_.peek_ascii_after(len) == '=') {
          s_.advance(1);
          return single(TokenKind::Ge);
        }
        return single(TokenKind::Gt);
      case '\'':
        return read_string(token);
      case '"':
        return read_quoted_identifier(token, '"');
      case '[':
        return read_quoted_identifier(token, ']');
      case '`':
        return read_quoted_identifier(token, '`');
      default:
        break;
    }
    // A leading `-` always starts a number, so minus is never an operator here. ASCII digits are
    // caught first, so a word may start with a letter, an underscore or a non-ASCII letter or
    // digit, but never with 0-9.
    if (c == '-' || is_ascii_digit(c)) return read_number(token);
    if (is_ascii_letter(c) || c == '_' || (c >= 0x80 && (is_alphabetic(c) || is_numeric(c)))) {
      return read_word(token);
    }
    std::string message = "unexpected character `";
    append_utf8(message, c);
    message += '`';
    return fail(error(token.position, message));
  }

  Status read_word(Token& token) {
    size_t start = s_.byte();
    while (!s_.at_end()) {
      size_t len;
      char32_t c = s_.peek(len);
      if (!is_word_continue(c)) break;
      s_.advance(len);
    }
    token.kind = TokenKind::Word;
    // The text is kept as written, so `Select` stays `Select`; keywords are matched by folding
    // case later.
    token.text.assign(s_.sql().substr(start, s_.byte() - start));
    return ok();
  }

  // After the opening quote every character is taken unchanged until a single closing quote;
  // a doubled quote stands for one. Copies run between quotes in one piece.
  Status read_string(Token& token) {
    s_.advance(1);  // the opening '
    token.kind = TokenKind::Str;
    size_t run_start = s_.byte();
    while (!s_.at_end()) {
      size_t len;
      char32_t c = s_.peek(len);
      if (c == '\'') {
        token.text.append(s_.sql().substr(run_start, s_.byte() - run_start));
        // peek_ascii_after(1) looks at the byte after this quote. For `'it''s'` the run `it` is
        // appended, the doubled quote adds one `'` and is skipped as two characters, and the run
        // `s` starts after it, giving `it's`.
        if (s_.peek_ascii_after(1) == '\'') {
          token.text += '\'';
          s_.advance(1);
          s_.advance(1);
          run_start = s_.byte();
          continue;
        }
        s_.advance(1);
        return ok();
      }
      s_.advance(len);
    }
    // The end was reached without a single closing quote, so the error points at the opening
    // quote.
    return fail(error(token.position, "unterminated string literal"));
  }

  Status read_quoted_identifier(Token& token, char closer) {
    s_.advance(1);  // the opener
    token.kind = TokenKind::Ident;
    size_t run_start = s_.byte();
    while (!s_.at_end()) {
      size_t len;
      char32_t c = s_.peek(len);
      if (c == static_cast<char32_t>(closer)) {
        token.text.append(s_.sql().substr(run_start, s_.byte() - run_start));
        if (s_.peek_ascii_after(1) == closer) {
          token.text += closer;
          s_.advance(1);
          s_.advance(1);
          run_start = s_.byte();
          continue;
        }
        s_.advance(1);
        // The check runs on the undoubled text, so `""` fails while `""""` gives an identifier
        // made of one `"`.
        if (token.text.empty()) {
          return fail(error(token.position, "quoted identifiers cannot be empty"));
        }
        return ok();
      }
      // String literals accept control characters; only quoted identifiers reject them.
      if (is_control(c)) {
        return fail(error(token.position, "quoted identifiers cannot contain control characters"));
      }
      s_.advance(len);
    }
    return fail(error(token.position, "unterminated quoted identifier"));
  }

  // Reads a run of ASCII digits; returns its bytes.
  std::string_view read_digits() {
    size_t start = s_.byte();
    // Digits are single bytes, so each one is read directly without decoding.
    while (!s_.at_end() && is_ascii_digit(static_cast<unsigned char>(s_.sql()[s_.byte()]))) {
      s_.advance(1);
    }
    return s_.sql().substr(start, s_.byte() - start);
  }

  Status read_number(Token& token) {
    size_t start_byte = s_.byte();
    bool negative = false;
    // The digit must follow the minus directly: `-5` is a number, while `- 5` and `-x` are errors.
    if (s_.sql()[start_byte] == '-') {
      int next = s_.peek_ascii_after(1);
      if (next < '0' || next > '9') return fail(error(token.position, "expected digits"));
      negative = true;
      s_.advance(1);
    }
    std::string_view int_digits = read_digits();
    // A `.` right after the integer digits must be followed by a digit, so `1.` is an error. `.5`
    // never reaches this point because a lone `.` is a Dot token.
    if (!s_.at_end() && s_.sql()[s_.byte()] == '.') {
      int next = s_.peek_ascii_after(1);
      if (next < '0' || next > '9') {
        return fail(error(token.position, "expected digits after `.`"));
      }
      s_.advance(1);
      std::string_view fraction = read_digits();
      return make_decimal(token, negative, int_digits, fraction);
    }
    // Integer: the magnitude may reach 2^63 only when negative.
    const uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
    uint64_t magnitude = 0;
    for (char d : int_digits) {
      uint64_t digit = static_cast<uint64_t>(d - '0');
      // magnitude*10 + digit stays within limit exactly when magnitude is at most (limit -
      // digit)/10, and the check runs before multiplying so nothing wraps. For 9223372036854775808
      // the last step has magnitude 922337203685477580 and digit 8. The positive bound is
      // 922337203685477579, so it fails, while the negative bound (2^63 - 8)/10 =
      // 922337203685477580 lets -9223372036854775808 through.
      if (magnitude > (limit - digit) / 10) {
        std::string literal(s_.sql().substr(start_byte, s_.byte() - start_byte));
        return fail(error(token.position, "invalid integer `" + literal + "`"));
      }
      magnitude = magnitude * 10 + digit;
    }
    token.kind = TokenKind::Int;
    // Negating in unsigned arithmetic and then casting gives the most negative int64 for a
    // magnitude of 2^63, which has no positive counterpart.
    token.integer =
        negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    return ok();
  }

  Status make_decimal(Token& token, bool negative, std::string_view int_digits,
                      std::string_view fraction) {
    const u128 kMax = ~u128{0};
    auto out_of_range = [&] { return fail(error(token.position, "decimal literal out of range")); };
    u128 int_part = 0;
    for (char d : int_digits) {
      u128 digit = static_cast<u128>(d - '0');
      if (int_part > (kMax - digit) / 10) return out_of_range();
      int_part = int_part * 10 + digit;
    }
    // The fraction is cut to six digits or padded with zeros to six.
    u128 frac = 0;
    // Extra digits are dropped, not rounded: `1.5` gives 500000 here and `0.1234567` gives 123456.
    for (size_t k = 0; k < 6; ++k) {
      frac = frac * 10 + (k < fraction.size() ? static_cast<u128>(fraction[k] - '0') : 0);
    }
    // This is the same overflow test as for integers, keeping int_part times kMillionths plus frac
    // within 128 unsigned bits.
    if (int_part > (kMax - frac) / static_cast<u128>(kMillionths)) return out_of_range();
    u128 magnitude = int_part * static_cast<u128>(kMillionths) + frac;
    // Bounds the magnitude to the i128 range: 2^127 only when negative, 2^127 - 1 otherwise.
    const u128 kLimit = (u128{1} << 127) - (negative ? 0 : 1);
    if (magnitude > kLimit) return out_of_range();
    token.kind = TokenKind::Dec;
    token.millionths =
        negative ? static_cast<i128>(u128{0} - magnitude) : static_cast<i128>(magnitude);
    return ok();
  }

  Scanner s_;
  uint64_t paren_depth_ = 0;
};

}  // namespace

// Each call uses a fresh Tokenizer, so the parenthesis depth and the character count start at 0
// for every text.
Result<std::vector<Token>> tokenize(std::string_view sql, uint64_t* char_count) {
  return Tokenizer(sql).run(char_count);
}

}  // namespace zq
