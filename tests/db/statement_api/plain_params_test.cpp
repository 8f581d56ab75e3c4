// The plain parameter reader must give exactly the values of the full JSON reader for every
// text it accepts, and leave everything else (errors included) to the full reader.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

}  // namespace
}  // namespace zq
