// Unicode character data for the text scanners of the engine (SQL tokenizer, dump splitter).
//
// Decodes UTF-8 one character at a time and answers the character-class questions the scanners
// ask (White_Space, Alphabetic, numeric categories). The data comes from ICU, never from tables
// of our own, so every scanner sees the same Unicode version. Decoding never fails: a byte that
// does not start a well-formed sequence is one character, U+FFFD, so positions counted in
// characters stay consistent between every caller that uses this decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zq {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the character starting at byte `i` of `text` into `cp` and returns its byte length
// (at least 1). An ill-formed or truncated sequence (overlong forms, surrogates, values above
// U+10FFFF included) yields U+FFFD with length 1.
// REQUIRES: i < text.size().
size_t decode_utf8_slow(std::string_view text, size_t i, char32_t& cp);
inline size_t decode_utf8(std::string_view text, size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  return decode_utf8_slow(text, i, cp);
}

// Appends the UTF-8 encoding of `cp` (a valid scalar value).
void append_utf8(std::string& out, char32_t cp);

// Number of characters in `text`, as decode_utf8 counts them.
uint64_t count_chars(std::string_view text);

// The Unicode White_Space property (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, ...).
bool is_white_space(char32_t cp);
// The Unicode Alphabetic property.
bool is_alphabetic(char32_t cp);
// General category Nd, Nl or No.
bool is_numeric(char32_t cp);

// Characters that continue a word: ASCII letters and digits, '_', and every other alphabetic or
// numeric character.
inline bool is_word_continue(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') ||
           cp == '_';
  }
  return is_alphabetic(cp) || is_numeric(cp);
}

// Byte offset of the first character of `text` that is not White_Space (text.size() if none).
size_t skip_white_space(std::string_view text, size_t from = 0);
// `text` without White_Space at both ends.
std::string_view trim_white_space(std::string_view text);

}  // namespace zq
