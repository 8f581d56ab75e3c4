// The plain parameter reader must give exactly the values of the full JSON reader for every
// text it accepts, and leave everything else (errors included) to the full reader.
#include <gtest/gtest.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "base/utf8_check.h"
#include "db/statement_api/param_json.h"
#include "json/json_reader.h"

namespace zq {
namespace {

// The full reader's values, or nullopt where it refuses the text.
std::optional<std::vector<Value>> full_read(std::string_view text) {
  auto doc = parse_json(text);
  if (!doc || !doc->root().is_array()) return std::nullopt;
  std::vector<Value> values;
  for (size_t i = 0; i < doc->root().size(); ++i) {
    auto v = json_param_to_value(doc->root().at(i));
    if (!v) return std::nullopt;
    values.push_back(std::move(*v));
  }
  return values;
}

void expect_agreement(const std::string& text) {
  const std::optional<std::vector<Value>> plain = read_plain_params(text);
  if (!plain) return;
  const std::optional<std::vector<Value>> full = full_read(text);
  ASSERT_TRUE(full.has_value()) << "accepted what the full reader refuses: " << text;
  EXPECT_EQ(*plain, *full) << text;
}

TEST(PlainParams, AcceptsOnlyWhatTheFullReaderReadsTheSame) {
  struct Case {
    const char* text;
    bool plain;  // whether the plain reader takes it
  };
  const Case cases[] = {
      {"[]", true},
      {" [ 1 , -2,\"a b\",null,true,false ] \n", true},
      {"[123456789012345678,-123456789012345678]", true},
      {"[\"ünï ✓\"]", true},
      {"[1234567890123456789]", false},  // 19 digits: the full reader's
      {"[-0]", false},
      {"[01]", false},
      {"[1.5]", false},
      {"[1e3]", false},
      {"[\"a\\\"b\"]", false},
      {"[\"a\tb\"]", false},
      {"[nul]", false},
      {"[nulll]", false},
      {"[1,]", false},
      {"[1", false},
      {"[1] x", false},
      {"{}", false},
      {"[[1]]", false},
      {"", false},
      {"[\"\xC3\"]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_plain_params(c.text).has_value(), c.plain);
    expect_agreement(c.text);
  }
}

TEST(PlainParams, AgreesWithTheFullReaderOnGeneratedTexts) {
  const char* pieces[] = {"0",
                          "7",
                          "-7",
                          "42",
                          "999999999999999999",
                          "-999999999999999999",
                          "1000000000000000000",
                          "null",
                          "true",
                          "false",
                          "\"\"",
                          "\"x y\"",
                          "\"é\"",
                          "1.0",
                          "-",
                          "\"\\n\"",
                          "00",
                          "[",
                          "]",
                          ",",
                          " ",
                          "\n",
                          "nul",
                          "\""};
  std::mt19937_64 random(77);
  for (int round = 0; round < 3000; ++round) {
    std::string text = "[";
    const size_t parts = random() % 6;
    for (size_t k = 0; k < parts; ++k) {
      text += pieces[random() % std::size(pieces)];
      if (random() % 3 != 0) text += ',';
    }
    if (random() % 8 != 0) text += ']';
    expect_agreement(text);
  }
}

// Integers of every length up to 20 digits, at every position of the text (the reader takes
// digits eight at a time where eight bytes are left), followed by every byte that can end or
// continue a number, the neighbours of '0' and '9' and non-ASCII bytes included.
TEST(PlainParams, ReadsIntegersOfEveryLengthAndEveryFollowingByte) {
  const std::string followers[] = {"]",   ",1]",  " ]",  "\n]",           "/]",    ":]",
                                   ".5]", "e1]",  "x]",  "\x80]",         "\xFF]", "\"]",
                                   "",    "]   ", "] ,", ",\"abcdefgh\"]"};
  std::mt19937_64 random(91);
  for (size_t digits = 1; digits <= 20; ++digits) {
    for (int round = 0; round < 200; ++round) {
      std::string number(digits, '0');
      for (char& c : number) c = static_cast<char>('0' + random() % 10);
      if (random() % 4 != 0 && number[0] == '0') number[0] = '1';
      const bool negative = random() % 3 == 0;
      const std::string& follower = followers[random() % std::size(followers)];
      const std::string lead = random() % 2 == 0 ? "[" : "[1, \"ab\", ";
      const std::string text = lead + (negative ? "-" : "") + number + follower;
      SCOPED_TRACE(text);
      const bool plain_number = digits <= 18 && (number[0] != '0' || (digits == 1 && !negative));
      const bool closes = follower == "]" || follower == ",1]" || follower == " ]" ||
                          follower == "\n]" || follower == "]   " || follower == ",\"abcdefgh\"]";
      const std::optional<std::vector<Value>> plain = read_plain_params(text);
      EXPECT_EQ(plain.has_value(), plain_number && closes);
      if (plain) {
        const int64_t magnitude = std::stoll(number);
        const size_t at = lead.size() == 1 ? 0 : 2;
        ASSERT_GT(plain->size(), at);
        EXPECT_EQ((*plain)[at], Value::integer(negative ? -magnitude : magnitude));
      }
      expect_agreement(text);
    }
  }
}

// Strings of every length up to 40 bytes (the reader scans eight bytes at a time where eight
// are left), built from bytes next to every boundary it tests: the quote, the backslash, the
// control bytes, the top of ASCII, well-formed and broken multi-byte sequences.
TEST(PlainParams, ReadsStringsOfEveryLengthAndByte) {
  const std::string pieces[] = {"a",
                                "Z",
                                " ",
                                "!",
                                "#",
                                "[",
                                "]",
                                "~",
                                "\x7F",
                                "\x1F",
                                "\x01",
                                "\t",
                                "\"",
                                "\\",
                                "\\n",
                                "\xC3\xA9",
                                "\xE2\x9C\x93",
                                "\xF0\x9F\x98\x80",
                                "\xC3",
                                "\x80",
                                "\xFF",
                                "\xED\xA0\x80",
                                "0",
                                "9"};
  std::mt19937_64 random(123);
  for (size_t length = 0; length <= 40; ++length) {
    for (int round = 0; round < 150; ++round) {
      std::string body;
      while (body.size() < length) {
        // Mostly plain letters, so that long clean runs precede the byte under test.
        body += random() % 4 == 0 ? pieces[random() % std::size(pieces)]
                                  : std::string(1, static_cast<char>('a' + random() % 26));
      }
      const std::string text =
          random() % 2 == 0 ? "[\"" + body + "\"]" : "[7,\"" + body + "\",null]";
      SCOPED_TRACE(text);
      expect_agreement(text);
      const bool plain_body =
          body.find_first_of(std::string("\"\\\x01\x1F\t", 5)) == std::string::npos &&
          is_valid_utf8(
              std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
      EXPECT_EQ(read_plain_params(text).has_value(), plain_body);
    }
  }
}

}  // namespace
}  // namespace zq
