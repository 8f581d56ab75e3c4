#include "search/tokenizer.h"

#include "base/case_mapping.h"
#include "base/unicode.h"

namespace zq {
namespace {

// ASCII letters and digits, indexed by byte; bytes >= 0x80 are 0 here and decoded instead.
constexpr bool kAsciiAlnum[128] = {
    // 0x00..0x2F: controls, space and punctuation
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // '0'..'9', then ':' .. '@'
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0,
    // 'A'..'Z', then '[' .. '`'
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0,
    // 'a'..'z', then '{' .. DEL
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};

bool is_token_char(char32_t cp) {
  if (cp < 0x80) return kAsciiAlnum[cp];
  return is_alphabetic(cp) || is_numeric(cp);
}

char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

}  // namespace

bool FullTextTokens::next(std::string_view& token) {
  const std::string_view text = text_;
  const size_t n = text.size();
  size_t i = pos_;
  while (i < n) {
    // Skip separators up to the start of a run.
    char32_t cp;
    size_t len;
    for (;;) {
      if (i >= n) {
        pos_ = n;
        return false;
      }
      const auto b = static_cast<unsigned char>(text[i]);
      if (b < 0x80) {
        if (kAsciiAlnum[b]) break;
        ++i;
        continue;
      }
      len = decode_utf8_slow(text, i, cp);
      if (is_token_char(cp)) break;
      i += len;
    }
    // The run: ASCII bytes are checked by table, noting whether any is an upper-case letter; the
    // first non-ASCII character sends the rest of the run through the decoder, and the whole run
    // through ICU.
    const size_t start = i;
    bool ascii = true;
    bool upper = false;
    while (i < n) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b < 0x80) {
        if (!kAsciiAlnum[b]) break;
        upper |= static_cast<unsigned char>(b - 'A') < 26;
        ++i;
        continue;
      }
      len = decode_utf8_slow(text, i, cp);
      if (!is_token_char(cp)) break;
      ascii = false;
      i += len;
    }
    const size_t run_len = i - start;
    if (run_len > kMaxTokenRunBytes) continue;  // too long: no token, not cut
    pos_ = i;
    const std::string_view run = text.substr(start, run_len);
    if (!ascii) {
      lowered_ = to_lower_full(run);
      token = lowered_;
    } else if (upper) {
      for (size_t k = 0; k < run_len; ++k) ascii_lowered_[k] = ascii_lower(run[k]);
      token = std::string_view(ascii_lowered_, run_len);
    } else {
      token = run;
    }
    return true;
  }
  pos_ = n;
  return false;
}

bool FullTextTokens::next(std::string& token) {
  std::string_view view;
  if (!next(view)) return false;
  token.assign(view);
  return true;
}

std::vector<std::string> collect_full_text_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  FullTextTokens tokens_of(text);
  std::string token;
  while (tokens_of.next(token)) tokens.push_back(token);
  return tokens;
}

namespace tokenizer_detail {

std::vector<std::string> collect_tokens_through_icu(std::string_view text) {
  std::vector<std::string> tokens;
  size_t run_start = 0;
  size_t i = 0;
  auto end_run = [&](size_t run_end) {
    const size_t length = run_end - run_start;
    if (length >= 1 && length <= kMaxTokenRunBytes) {
      tokens.push_back(to_lower_full(text.substr(run_start, length)));
    }
  };
  while (i < text.size()) {
    char32_t cp;
    const size_t len = decode_utf8(text, i, cp);
    const bool in_run = is_alphabetic(cp) || is_numeric(cp);
    if (!in_run) {
      end_run(i);
      run_start = i + len;
    }
    i += len;
  }
  end_run(i);
  return tokens;
}

}  // namespace tokenizer_detail

}  // namespace zq
