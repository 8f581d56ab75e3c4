/*
 * Tests the SQL tokenizer through `tokenize` and the error texts it builds. Each token case
 * renders the token list as debug texts joined by blanks, so one string comparison checks kinds,
 * payloads and order together. Each failure is compared with `syntax_error_at` for the same
 * source, character position and message. The SyntaxError test separately fixes that text's
 * layout: line, column, source line and caret. Positions count characters rather than bytes, and
 * the tokenizer itself enforces a 64-level parenthesis limit.
 */
#include "engine/query/tokenizer.h"

#include <gtest/gtest.h>

#include "engine/query/parse_test_util.h"

namespace zq {
namespace {

using test::repeat_join;

// Debug texts of the tokens, joined by a blank.
std::string token_texts(std::string_view sql) {
  auto r = tokenize(sql);
  // The ternary calls `error()` only when there is no value. The SQL is printed so a failing case
  // in a loop can be identified.
  EXPECT_TRUE(r.has_value()) << sql << "\n" << (r ? "" : r.error().text());
  // Returns a text no case expects, so a tokenize failure also fails the caller's comparison.
  if (!r) return "<error>";
  std::string out;
  for (const Token& t : *r) {
    if (!out.empty()) out += ' ';
    out += token_debug_text(t);
  }
  return out;
}

// The minus sign has no token of its own. Followed by digits it joins the number, so "5-3" gives
// two integers. Decimals keep six fractional digits in `millionths` and cut the rest toward zero:
// 1.1234567 gives 1123456, not 1123457, and -0.0000009 gives 0. Quote doubling works inside each
// quote style. A word's characters need not be ASCII letters, and "1e5" is not an exponent. The
// two long decimals are the accepted extremes; one further in either direction is refused in the
// error test below.
TEST(Tokenizer, TokenKindsAndPayloads) {
  struct Case {
    const char* sql;
    const char* tokens;
  };
  const Case cases[] = {
      {"x<>1", "Word(\"x\") Ne Int(1)"},
      {"x!=1", "Word(\"x\") Ne Int(1)"},
      {"x != 1", "Word(\"x\") Ne Int(1)"},
      {"< = <= >= > <", "Lt Eq Le Ge Gt Lt"},
      {"( ) , * . ; =", "LParen RParen Comma Star Dot Semicolon Eq"},
      {"SeLeCt _a1 b_2", "Word(\"SeLeCt\") Word(\"_a1\") Word(\"b_2\")"},
      {"'it''s'", "Str(\"it's\")"},
      {"''", "Str(\"\")"},
      {"'a;\nb'", "Str(\"a;\\nb\")"},
      {"'say \"hi\" \\'", "Str(\"say \\\"hi\\\" \\\\\")"},
      {"[a]]b]", "Ident(\"a]b\")"},
      {"`x``y`", "Ident(\"x`y\")"},
      {"\"a\"\"b\"", "Ident(\"a\\\"b\")"},
      {"\"select\" [order]", "Ident(\"select\") Ident(\"order\")"},
      {"-5", "Int(-5)"},
      {"5-3", "Int(5) Int(-3)"},
      {"a-1", "Word(\"a\") Int(-1)"},
      {"9223372036854775807", "Int(9223372036854775807)"},
      {"-9223372036854775808", "Int(-9223372036854775808)"},
      {"000042", "Int(42)"},
      {"1.1234567", "Dec(1123456)"},
      {"-0.0000009", "Dec(0)"},
      {"2.5 2.500000000", "Dec(2500000) Dec(2500000)"},
      {"-0.5", "Dec(-500000)"},
      {"170141183460469231731687303715884.105727", "Dec(170141183460469231731687303715884105727)"},
      {"-170141183460469231731687303715884.105728",
       "Dec(-170141183460469231731687303715884105728)"},
      {"12abc", "Int(12) Word(\"abc\")"},
      {"1.5.2", "Dec(1500000) Dot Int(2)"},
      {".5", "Dot Int(5)"},
      {"1e5", "Int(1) Word(\"e5\")"},
      {"t.c", "Word(\"t\") Dot Word(\"c\")"},
      {"\xC3\xA9t\xC3\xA9 \xE5\x90\x8D\xE5\x89\x8D",
       "Word(\"\xC3\xA9t\xC3\xA9\") Word(\"\xE5\x90\x8D\xE5\x89\x8D\")"},
      // A non-ASCII digit (ARABIC-INDIC DIGIT THREE) and a Roman numeral begin words.
      {"\xD9\xA3x \xE2\x85\xA0", "Word(\"\xD9\xA3x\") Word(\"\xE2\x85\xA0\")"},
      // NO-BREAK SPACE, IDEOGRAPHIC SPACE and NEXT LINE separate tokens.
      {"a\xC2\xA0"
       "b\xE3\x80\x80"
       "c\xC2\x85"
       "d",
       "Word(\"a\") Word(\"b\") Word(\"c\") Word(\"d\")"},
      {"", ""},
      {" \t\r\n", ""},
      {")))", "RParen RParen RParen"},
  };
  for (const auto& c : cases) EXPECT_EQ(token_texts(c.sql), c.tokens) << c.sql;
}

// The expected positions are 0 for é, 1 for the comma, 3 for 名 (after the blank at 2), 5 for the
// quote, 9 for the minus and 12 for the double quote. These are character indexes, not byte
// offsets.
TEST(Tokenizer, PositionsCountCharactersNotBytes) {
  // é is two bytes, 名 three; the quote and the minus sign start their tokens.
  auto r = tokenize("\xC3\xA9, \xE5\x90\x8D 'x' -4 \"q\"");
  ASSERT_TRUE(r.has_value());
  std::vector<uint64_t> positions;
  for (const Token& t : *r) positions.push_back(t.position);
  EXPECT_EQ(positions, (std::vector<uint64_t>{0, 1, 3, 5, 9, 12}));
  uint64_t count = 0;
  // The optional second argument receives the character count: five bytes hold two characters.
  ASSERT_TRUE(tokenize("\xC3\xA9\xE5\x90\x8D", &count).has_value());
  EXPECT_EQ(count, 2u);
}

// A message's position is where its token starts, not where scanning stopped. In "SELECT a --
// note" the first minus is character 9. It is not followed by a digit, so it fails as a number,
// and `--` is not read as a comment.
TEST(Tokenizer, LexicalErrorsArePositioned) {
  struct Case {
    const char* sql;
    uint64_t position;
    const char* message;
  };
  const Case cases[] = {
      {"x ! = 1", 2, "expected `=` after `!`"},
      {"x !", 2, "expected `=` after `!`"},
      {"'abc''", 0, "unterminated string literal"},
      {"a = '", 4, "unterminated string literal"},
      {"x = \"", 4, "unterminated quoted identifier"},
      {"[abc", 0, "unterminated quoted identifier"},
      {"`a``", 0, "unterminated quoted identifier"},
      {"a \"\"", 2, "quoted identifiers cannot be empty"},
      {"[]", 0, "quoted identifiers cannot be empty"},
      {"\"a\tb\"", 0, "quoted identifiers cannot contain control characters"},
      {"[a\xC2\x85]", 0, "quoted identifiers cannot contain control characters"},
      {"- 5", 0, "expected digits"},
      {"--", 0, "expected digits"},
      {"a -", 2, "expected digits"},
      {"SELECT a -- note", 9, "expected digits"},
      {"/* x */", 0, "unexpected character `/`"},
      {"9223372036854775808", 0, "invalid integer `9223372036854775808`"},
      {"x = -9223372036854775809", 4, "invalid integer `-9223372036854775809`"},
      {"7.", 0, "expected digits after `.`"},
      {"-7.x", 0, "expected digits after `.`"},
      {"170141183460469231731687303715884.105728", 0, "decimal literal out of range"},
      {"-170141183460469231731687303715884.105729", 0, "decimal literal out of range"},
      {"340282366920938463463374607431768211456.0", 0, "decimal literal out of range"},
      {"x = ?", 4, "unexpected character `?`"},
      {"+1", 0, "unexpected character `+`"},
      {"\xC3\xA9 \xE2\x82\xAC", 2, "unexpected character `\xE2\x82\xAC`"},
  };
  for (const auto& c : cases) {
    auto r = tokenize(c.sql);
    ASSERT_FALSE(r.has_value()) << c.sql;
    EXPECT_EQ(r.error().kind(), ErrorKind::Query);
    // Expected texts come from `syntax_error_at`, so these cases check the position and message
    // rather than the text's layout.
    EXPECT_EQ(r.error().text(), syntax_error_at(c.sql, c.position, c.message)) << c.sql;
  }
}

// The limit applies to open parentheses still unclosed. 64 opens, 64 closes and 64 more opens pass
// because the depth returns to zero in between.
TEST(Tokenizer, ParenthesisDepthLimitCountsOpenParentheses) {
  const std::string open64(64, '(');
  EXPECT_TRUE(tokenize(open64).has_value());
  EXPECT_TRUE(tokenize(open64 + std::string(64, ')') + open64).has_value());
  auto r = tokenize("x " + open64 + "(");
  ASSERT_FALSE(r.has_value());
  // In "x " followed by 65 opens, the 65th open sits at character 66 (x at 0, blank at 1, opens
  // from 2 to 66), and that is where the error points.
  EXPECT_EQ(r.error().text(), syntax_error_at("x " + open64 + "(", 66,
                                              "SQL expression nesting exceeds the 64-level limit"));
  // An unmatched ')' never drives the depth below zero.
  EXPECT_TRUE(tokenize(")" + open64).has_value());
  // Passes only because the leading ')' leaves the depth at zero. Had it gone to -1, 65 opens
  // would reach only 64 and be accepted.
  EXPECT_FALSE(tokenize(")" + open64 + "(").has_value());
}

TEST(Tokenizer, DebugTextEscapesQuotesBackslashesAndControls) {
  Token t;
  t.kind = TokenKind::Word;
  t.text = "FROM";
  EXPECT_EQ(token_debug_text(t), "Word(\"FROM\")");
  t.kind = TokenKind::Str;
  t.text = "a\"b\\c\td";
  EXPECT_EQ(token_debug_text(t), "Str(\"a\\\"b\\\\c\\td\")");
  t.kind = TokenKind::Dec;
  t.millionths = 1500000;
  EXPECT_EQ(token_debug_text(t), "Dec(1500000)");
  t.kind = TokenKind::Semicolon;
  EXPECT_EQ(token_debug_text(t), "Semicolon");
}

TEST(SyntaxError, ShowsLineColumnSourceLineAndCaret) {
  struct Case {
    std::string sql;
    uint64_t position;
    std::string text;
  };
  const Case cases[] = {
      {"SELECT *, a FROM t", 8, "m (line 1, column 9)\n  SELECT *, a FROM t\n          ^"},
      {"", 0, "m (line 1, column 1)\n  \n  ^"},
      {"   ", 3, "m (line 1, column 4)\n     \n     ^"},
      {"SELECT a FROM t WHERE\n", 22, "m (line 2, column 1)\n  \n  ^"},
      // A position beyond the text is lowered to its end.
      {"ab", 99, "m (line 1, column 3)\n  ab\n    ^"},
      // CR LF: the carriage return stays at the end of the shown line.
      {"SELECT a\r\nFROM t ?\r\nWHERE", 17, "m (line 2, column 8)\n  FROM t ?\r\n         ^"},
      {"a\r\n\r\nb", 5, "m (line 3, column 1)\n  b\n  ^"},
      // Multi-byte characters move the column by one each.
      {"\xC3\xA9\xE5\x90\x8D ?", 3, "m (line 1, column 4)\n  \xC3\xA9\xE5\x90\x8D ?\n     ^"},
      // A tab is one column; the caret line has one space for it.
      {"\tx", 1, "m (line 1, column 2)\n  \tx\n   ^"},
  };
  for (const auto& c : cases) EXPECT_EQ(syntax_error_at(c.sql, c.position, "m"), c.text) << c.sql;
  DbError e = positioned_error("x", 0, "m");
  // `format_error` adds the kind's prefix in front of the positioned text.
  EXPECT_EQ(format_error(e), "query parse error: m (line 1, column 1)\n  x\n  ^");
}

// The cut sequence at position 2 is refused. Its message shows a fixed replacement text instead of
// the raw bytes, while the string literal keeps its stray bytes unchanged. Position 5 for x shows
// that each of the two stray bytes moved the count by one.
TEST(Tokenizer, IllFormedUtf8NeverBreaksTheScan) {
  // Each stray byte is one character: inside literals it is kept, elsewhere it is refused.
  auto r = tokenize("'\xFF\xC3' x");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ((*r)[0].text, "\xFF\xC3");
  EXPECT_EQ((*r)[1].position, 5u);
  auto e = tokenize("a \xE2\x82");
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().text(),
            syntax_error_at("a \xE2\x82", 2, "unexpected character `\xEF\xBF\xBD`"));
}

}  // namespace
}  // namespace zq
