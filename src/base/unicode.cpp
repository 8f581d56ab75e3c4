/*
 * Decodes and encodes UTF-8 and answers character-class questions, asking ICU about non-ASCII
 * characters. decode_utf8_slow takes the lead bytes at or above 0x80 that the inline decode_utf8
 * passes on. The counting, skipping and trimming helpers step through text with decode_utf8, so an
 * ill-formed byte always advances one byte and counts as one character.
 */
#include "base/unicode.h"

#include <unicode/uchar.h>

namespace zq {

size_t decode_utf8_slow(std::string_view text, size_t i, char32_t& cp) {
  auto b0 = static_cast<unsigned char>(text[i]);
  size_t len;
  char32_t min;
  // 0xC0, 0xC1, 0xF5 and above, and the continuation bytes 0x80..0xBF cannot lead a well-formed
  // sequence; all of them fall to the last branch.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    min = 0x10000;
  } else {
    cp = kReplacementChar;
    return 1;
  }
  // A sequence cut off by the end of text yields U+FFFD for its lead byte only; each remaining
  // byte is decoded on its own later.
  if (i + len > text.size()) {
    cp = kReplacementChar;
    return 1;
  }
  // 0x7F >> len keeps the payload bits of the lead byte: 0x1F for len 2, 0x0F for len 3, 0x07 for
  // len 4.
  char32_t v = b0 & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(text[i + k]);
    if ((b & 0xC0) != 0x80) {
      cp = kReplacementChar;
      return 1;
    }
    v = (v << 6) | (b & 0x3F);
  }
  // min rejects overlong forms, e.g. E0 80 80 decodes to 0, below 0x800; the other tests reject
  // values past U+10FFFF and surrogates.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
    cp = kReplacementChar;
    return 1;
  }
  cp = v;
  return len;
}

// Writes 1 to 4 bytes according to the bounds 0x80, 0x800 and 0x10000; e.g. U+00E9 gives 0xC3
// 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

uint64_t count_chars(std::string_view text) {
  uint64_t n = 0;
  char32_t cp;
  // n grows by one per decode step, so each ill-formed byte counts as one character.
  for (size_t i = 0; i < text.size(); ++n) i += decode_utf8(text, i, cp);
  return n;
}

bool is_white_space(char32_t cp) {
  // ASCII white space is answered without ICU: space, tab, newline, vertical tab, form feed and
  // carriage return.
  if (cp < 0x80) return cp == ' ' || (cp >= 0x09 && cp <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(cp));
}

bool is_alphabetic(char32_t cp) {
  return u_isUAlphabetic(static_cast<UChar32>(cp));
}

bool is_numeric(char32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

size_t skip_white_space(std::string_view text, size_t from) {
  char32_t cp;
  while (from < text.size()) {
    size_t len = decode_utf8(text, from, cp);
    if (!is_white_space(cp)) break;
    from += len;
  }
  return from;
}

std::string_view trim_white_space(std::string_view text) {
  size_t start = skip_white_space(text);
  // Walk forward remembering the end of the last non-space character; UTF-8 can't be scanned
  // backwards safely when it may be ill-formed.
  size_t end = start;
  char32_t cp;
  for (size_t i = start; i < text.size();) {
    size_t len = decode_utf8(text, i, cp);
    i += len;
    // end moves past each non-space character, which leaves trailing white space outside; when the
    // text is all space, start is text.size() and the result is empty.
    if (!is_white_space(cp)) end = i;
  }
  return text.substr(start, end - start);
}

}  // namespace zq
