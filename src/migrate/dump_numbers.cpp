#include "migrate/dump_numbers.h"

#include "migrate/dump_words.h"

namespace zq {
namespace {

constexpr size_t kFractionDigits = 6;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A byte that may belong to a word: ASCII letters, digits, '_' and every byte of a multi-byte
// UTF-8 sequence (a digit next to one is part of an identifier, never a literal).
bool is_word_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return is_digit(c) || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || c == '_' || u >= 0x80;
}

// Appends `int_digits.fraction` rounded to six fraction digits, half away from zero (the sign,
// if any, is already written and is not the rounding's business).
void append_rounded(std::string& out, std::string_view int_digits, std::string_view fraction) {
  std::string digits(int_digits);
  digits.append(fraction.substr(0, kFractionDigits));
  if (fraction[kFractionDigits] >= '5') {
    size_t i = digits.size();
    while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
    if (i == 0) {
      digits.insert(digits.begin(), '1');
    } else {
      ++digits[i - 1];
    }
  }
  const size_t point = digits.size() - kFractionDigits;
  out.append(digits, 0, point);
  out += '.';
  out.append(digits, point, kFractionDigits);
}

}  // namespace

std::string round_dump_decimals(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (const char closer = dump_quote_closer(c); closer != 0) {
      const size_t end = skip_quoted_section(s, i + 1, closer);
      const size_t stop = end == std::string_view::npos ? s.size() : end;
      out.append(s.substr(i, stop - i));
      i = stop;
      continue;
    }
    const bool starts_number =
        is_digit(c) && (i == 0 || (!is_word_byte(s[i - 1]) && s[i - 1] != '.'));
    if (!starts_number) {
      out += c;
      ++i;
      continue;
    }
    size_t j = i;
    while (j < s.size() && is_digit(s[j])) ++j;
    const std::string_view int_digits = s.substr(i, j - i);
    if (j + 1 < s.size() && s[j] == '.' && is_digit(s[j + 1])) {
      size_t k = j + 1;
      while (k < s.size() && is_digit(s[k])) ++k;
      const std::string_view fraction = s.substr(j + 1, k - j - 1);
      const bool plain = k == s.size() || (!is_word_byte(s[k]) && s[k] != '.');
      if (plain && fraction.size() > kFractionDigits) {
        append_rounded(out, int_digits, fraction);
      } else {
        out.append(s.substr(i, k - i));
      }
      i = k;
      continue;
    }
    out.append(int_digits);
    i = j;
  }
  return out;
}

}  // namespace zq
