/*
 * Checks the full-text tokenizer against fixed cases and generated text. As the cases show, a
 * token is a run of letter or number characters, lower-cased on its own, and kept only when its
 * source is at most 128 bytes. For every case and every generated text, collect_full_text_tokens
 * must give the same tokens as the ICU-only path in tokenizer_detail. The streaming FullTextTokens
 * must yield what collect_full_text_tokens returns.
 */
#include "search/tokenizer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zq {
namespace {

using Tokens = std::vector<std::string>;

struct Case {
  std::string name;
  std::string text;
  Tokens tokens;
};

TEST(Tokenizer, SplitsRunsAndLowerCasesEachRunAlone) {
  const std::string a128(128, 'a');
  std::string e_acute_64;
  std::string dotted_i_64;
  for (int i = 0; i < 64; ++i) {
    e_acute_64 += "\u00C9";
    dotted_i_64 += "\u0130";
  }
  std::string dotted_i_64_lower;
  for (int i = 0; i < 64; ++i) dotted_i_64_lower += "i\u0307";
  std::string e_acute_64_lower;
  for (int i = 0; i < 64; ++i) e_acute_64_lower += "\u00E9";

  const std::vector<Case> cases = {
      {"punctuation splits", "Hello, WORLD!", {"hello", "world"}},
      {"underscore and dot split", "snake_case 3.14", {"snake", "case", "3", "14"}},
      {"superscript two is numeric", "x\u00B2", {"x\u00B2"}},
      {"letter number", "\u216B", {"\u217B"}},
      {"sharp s stays", "Stra\u00DFe", {"stra\u00DFe"}},
      {"dotted capital I grows", "\u0130", {"i\u0307"}},
      {"final sigma at the run's end", "\u039F\u0394\u039F\u03A3", {"\u03BF\u03B4\u03BF\u03C2"}},
      {"lone sigma is not final", "\u03A3", {"\u03C3"}},
      // The apostrophe is case-ignorable: lower-casing the whole text would look past it to the
      // next letter; the run ends at it, so the sigma is final.
      {"sigma context stops at the run", "\u0391\u03A3'\u0392", {"\u03B1\u03C2", "\u03B2"}},
      {"combining mark separates", "a\u0301b", {"a", "b"}},
      {"ideographs form a run", "\u65E5\u672C\u8A9E", {"\u65E5\u672C\u8A9E"}},
      {"ill-formed byte separates", "ab\xFF" "cd", {"ab", "cd"}},
      {"punctuation only", " ,.;!? -- ", {}},
      {"empty", "", {}},
      {"128-byte run kept", a128, {a128}},
      {"129-byte run dropped, neighbours kept", "ab " + a128 + "A cd", {"ab", "cd"}},
      {"128 bytes of two-byte letters kept", e_acute_64, {e_acute_64_lower}},
      {"129 bytes with one more letter dropped", e_acute_64 + "x", {}},
      {"the 128-byte test comes before lower-casing", dotted_i_64, {dotted_i_64_lower}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(collect_full_text_tokens(c.text), c.tokens) << c.name;
    // The ICU-only path must agree on every case, including those the ASCII fast path handles.
    EXPECT_EQ(tokenizer_detail::collect_tokens_through_icu(c.text), c.tokens) << c.name;
  }
}

TEST(Tokenizer, StreamYieldsTheCollectedTokens) {
  const std::string text = "One two, THREE; \u00DCber x\u00B2";
  FullTextTokens tokens = tokenize_full_text(text);
  // Starts non-empty so that the loop shows next() overwrites the token rather than appending to
  // it.
  std::string token = "left over";
  Tokens streamed;
  while (tokens.next(token)) streamed.push_back(token);
  EXPECT_EQ(streamed, collect_full_text_tokens(text));
  // Once exhausted, the stream keeps returning false.
  EXPECT_FALSE(tokens.next(token));
}

// The ASCII fast path must agree with classifying and lower-casing every character through ICU.
TEST(Tokenizer, AsciiFastPathAgreesWithIcuOnGeneratedText) {
  // ASCII letters, digits, separators and control bytes, mixed with multi-byte letters, marks,
  // separators, a 4-byte character and ill-formed bytes, so that runs switch between the fast path
  // and ICU.
  const std::vector<std::string> pieces = {
      "a", "Z", "q", "0", "9", "M", " ", ",", "_", "-", ".", "'", "\t", "\n", "\x7F", "\x01",
      "\u00C9", "\u00DF", "\u03A3", "\u0391", "\u0130", "\u00B2", "\u0301", "\u00A0", "\u2028",
      "\u65E5", "\u216B", "\xFF", "\xC3",  // a lone lead byte
      "\U0001D400",                        // mathematical bold capital A
  };
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const int length = static_cast<int>(rng() % 200);
    for (int i = 0; i < length; ++i) {
      // Long letter runs now and then, to cross the 128-byte limit both ways.
      if (rng() % 40 == 0) {
        // A run of 120 to 135 copies of one letter can end up on either side of 128 bytes, and may
        // grow longer if neighbouring letters join it.
        text.append(120 + rng() % 16, static_cast<char>('a' + rng() % 26));
      } else {
        text += pieces[rng() % pieces.size()];
      }
    }
    // The generated text is printed on failure so that the case can be reproduced.
    ASSERT_EQ(collect_full_text_tokens(text), tokenizer_detail::collect_tokens_through_icu(text))
        << text;
  }
}

}  // namespace
}  // namespace zq
