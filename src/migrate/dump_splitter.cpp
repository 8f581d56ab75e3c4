/*
 * Cuts a dump into statements in one pass of a Splitter object. run() looks at each byte: quoted
 * sections and comments are stepped over, a ';' closes the statement, and a word goes to
 * read_word, which tracks whether the statement is a trigger and how deeply BEGIN/CASE/END are
 * nested. Bytes are not copied as they are scanned. run_start_ marks the first byte not yet in
 * current_, and each comment, semicolon or trigger test copies the pending run, so every byte is
 * copied at most once.
 */
#include "migrate/dump_splitter.h"

#include "base/unicode.h"
#include "migrate/dump_words.h"

namespace zq {

namespace {

// Exact keyword test: same length, and equal once the word's ASCII letters are upper-cased, so
// "end" matches END but "ENDING" does not.
bool is_word(std::string_view word, std::string_view upper) {
  return word.size() == upper.size() && has_upper_prefix(word, upper);
}

class Splitter {
 public:
  explicit Splitter(std::string_view dump) : dump_(dump) {}

  tl::expected<std::vector<std::string>, std::string> run() {
    size_t i = 0;
    while (i < dump_.size()) {
      const char c = dump_[i];
      if (char closer = dump_quote_closer(c); closer != 0) {
        i = skip_quoted_section(dump_, i + 1, closer);
        if (i == std::string_view::npos) return tl::unexpected(std::string(kUnterminatedQuote));
        continue;
      }
      // A -- comment runs through its newline, which the blank replaces; with no newline it runs
      // to the dump's end.
      if (c == '-' && i + 1 < dump_.size() && dump_[i + 1] == '-') {
        size_t lf = dump_.find('\n', i + 2);
        size_t end = lf == std::string_view::npos ? dump_.size() : lf + 1;
        replace_with_blank(i, end);
        i = end;
        continue;
      }
      if (c == '/' && i + 1 < dump_.size() && dump_[i + 1] == '*') {
        size_t close = dump_.find("*/", i + 2);
        if (close == std::string_view::npos) {
          return tl::unexpected(std::string("unterminated SQL comment; no statements imported"));
        }
        replace_with_blank(i, close + 2);
        i = close + 2;
        continue;
      }
      // Inside a trigger, a ';' ends the statement only after BEGIN has been seen and every BEGIN
      // and CASE has met its END.
      if (c == ';' && (!trigger_ || (begin_seen_ && depth_ == 0))) {
        end_statement(i);
        i += 1;
        continue;
      }
      char32_t cp;
      size_t len = decode_utf8(dump_, i, cp);
      if (is_dump_word_start(cp)) {
        i = read_word(i, len);
        continue;
      }
      i += len;
    }
    if (trigger_ && !(begin_seen_ && depth_ == 0)) {
      return tl::unexpected(std::string(kUnterminatedQuote));
    }
    // The bytes after the last ';' form a statement only when something other than white space
    // remains.
    current_.append(dump_.substr(run_start_));
    if (!trim_white_space(current_).empty()) statements_.push_back(std::move(current_));
    return std::move(statements_);
  }

 private:
  static constexpr std::string_view kUnterminatedQuote =
      "unterminated SQL quote or trigger; no statements imported";

  void replace_with_blank(size_t begin, size_t end) {
    current_.append(dump_.substr(run_start_, begin - run_start_));
    current_ += ' ';
    run_start_ = end;
  }

  void end_statement(size_t semicolon) {
    current_.append(dump_.substr(run_start_, semicolon - run_start_));
    statements_.push_back(std::move(current_));
    // The moved-from string is cleared because its contents after the move are unspecified.
    current_.clear();
    run_start_ = semicolon + 1;
    trigger_ = begin_seen_ = false;
    depth_ = 0;
    words_ = 0;
  }

  size_t read_word(size_t start, size_t len) {
    size_t end = start + len;
    char32_t cp;
    while (end < dump_.size()) {
      size_t l = decode_utf8(dump_, end, cp);
      if (!is_word_continue(cp)) break;
      end += l;
    }
    std::string_view word = dump_.substr(start, end - start);
    ++words_;
    // CREATE [TEMP | TEMPORARY] TRIGGER can only become true at the second or third word of a
    // statement; testing the text so far after those two words alone keeps the pass linear.
    if (!trigger_ && (words_ == 2 || words_ == 3)) {
      current_.append(dump_.substr(run_start_, end - run_start_));
      run_start_ = end;
      trigger_ = starts_with_create_trigger(current_);
    }
    // Example: in BEGIN UPDATE t SET a = CASE WHEN x THEN 1 END; END the depth goes 1, then 2,
    // then back to 1 at the first END, so its ';' stays inside; the second END brings it to 0.
    if (trigger_) {
      if (is_word(word, "BEGIN")) {
        begin_seen_ = true;
        ++depth_;
      } else if (is_word(word, "CASE")) {
        if (begin_seen_) ++depth_;
      } else if (is_word(word, "END")) {
        if (depth_ > 0) --depth_;
      }
    }
    return end;
  }

  std::string_view dump_;
  std::vector<std::string> statements_;
  std::string current_;   // the statement so far, up to run_start_
  size_t run_start_ = 0;  // start of the dump bytes not yet copied into current_
  bool trigger_ = false;  // the statement is a CREATE TRIGGER
  bool begin_seen_ = false;
  uint64_t depth_ = 0;
  uint64_t words_ = 0;  // words of the statement so far, outside quotes and comments
};

}  // namespace

tl::expected<std::vector<std::string>, std::string> split_sql_dump(std::string_view dump) {
  return Splitter(dump).run();
}

}  // namespace zq
