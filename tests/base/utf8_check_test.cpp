/*
 * Checks is_valid_utf8 against a table of well-formed and ill-formed byte strings, then against
 * the same kinds of sequences placed between ASCII runs of varied length.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/utf8_check.h"

namespace zq {
namespace {

bool valid(std::string_view s) {
  // Reinterprets the characters as bytes without copying; the explicit length keeps embedded NUL
  // bytes, as in the "ascii with NUL" case.
  return is_valid_utf8({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
}

TEST(Utf8Check, AcceptsWellFormedAndRefusesEveryIllFormedClass) {
  struct Case {
    const char* name;
    std::string_view bytes;
    bool ok;
  };
  const Case cases[] = {
      {"empty", "", true},
      {"ascii with NUL", std::string_view("a\0b", 3), true},
      {"two bytes", "\xC3\xA9", true},
      {"three bytes", "\xE2\x82\xAC", true},
      {"four bytes, highest", "\xF4\x8F\xBF\xBF", true},
      {"lone continuation", "\x80", false},
      {"overlong two", "\xC0\x80", false},
      {"overlong three", "\xE0\x80\x80", false},
      {"overlong four", "\xF0\x80\x80\x80", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false},
      {"F5 lead", "\xF5\x80\x80\x80", false},
      {"truncated at end", "ab\xE2\x82", false},
      {"bad continuation", "\xE2\x28\xA1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(valid(c.bytes), c.ok) << c.name;
}

// ASCII runs are checked a word at a time: a sequence after a run of any length, or cut off by
// the end, must be judged exactly as on its own.
TEST(Utf8Check, JudgesSequencesAfterAsciiRunsOfEveryLength) {
  struct Tail {
    std::string_view bytes;
    bool ok;
  };
  const Tail tails[] = {
      {"", true},          {"\xC3\xA9", true}, {"\xF0\x9F\x98\x80z", true}, {"\xC0\x80", false},
      {"\xE2\x82", false}, {"\x80", false},    {"\xED\xA0\x80", false},
  };
  // Runs of 0 to 17 letters put the sequence at every offset up to 17; the run % 9 trailing
  // letters vary what follows, and with none the sequence ends the input.
  for (size_t run = 0; run <= 17; ++run) {
    for (const Tail& t : tails) {
      const std::string s =
          std::string(run, 'a') + std::string(t.bytes) + std::string(run % 9, 'b');
      EXPECT_EQ(valid(s), t.ok) << "run " << run << ", tail of " << t.bytes.size() << " bytes";
    }
  }
}

}  // namespace
}  // namespace zq
