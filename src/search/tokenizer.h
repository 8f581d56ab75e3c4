// The full-text tokenizer: splits a UTF-8 text into lower-case alphanumeric terms.
//
// A token is a maximal run of alphanumeric characters (ASCII letters and digits; above U+007F,
// characters with the Alphabetic property or of general category Nd, Nl or No) whose length in
// the text is 1 to 128 bytes; a longer run gives no token at all. Every other character only
// separates runs. A kept run is lower-cased with the full Unicode mapping applied to the run
// alone, so the final-sigma context never reaches past the run and a term may grow longer than
// 128 bytes. Character data comes from ICU (base/unicode.h, base/case_mapping.h); runs of pure
// ASCII take a fast path that gives the same terms without calling ICU.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zq {

inline constexpr size_t kMaxTokenRunBytes = 128;

// The tokens of one text, one at a time. Borrows the text, which must outlive it.
class FullTextTokens {
 public:
  explicit FullTextTokens(std::string_view text) : text_(text) {}

  // Points `token` at the next token and returns true; returns false at the end of the text.
  // The view lasts until the next call or the end of this object: it shows the text itself when
  // the run needs no lower-casing, and otherwise this object's own copy.
  bool next(std::string_view& token);
  // The same, writing the token into `token` (its old contents are replaced, its capacity reused).
  bool next(std::string& token);

 private:
  std::string_view text_;
  size_t pos_ = 0;
  char ascii_lowered_[kMaxTokenRunBytes];  // an ASCII run with upper-case letters, lowered
  std::string lowered_;                    // a run with other characters, lowered through ICU
};

inline FullTextTokens tokenize_full_text(std::string_view text) {
  return FullTextTokens(text);
}

// Every token of `text` in text order, repeats kept.
std::vector<std::string> collect_full_text_tokens(std::string_view text);

namespace tokenizer_detail {
// The same tokens as collect_full_text_tokens, with every character (ASCII included) classified
// and lower-cased through ICU. Tests hold the ASCII fast path to it.
std::vector<std::string> collect_tokens_through_icu(std::string_view text);
}  // namespace tokenizer_detail

}  // namespace zq
