#include "base/case_mapping.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zq {
namespace {

struct Case {
  std::string input;
  std::string lower;
  std::string upper;
};

// Full mappings of the root locale: characters that grow, context-dependent sigma, and bytes
// that are not UTF-8 passing through.
TEST(CaseMapping, AppliesFullRootLocaleMappings) {
  const std::vector<Case> cases = {
      {"", "", ""},
      {"Hello, World", "hello, world", "HELLO, WORLD"},
      // Sharp s upper-cases to two letters; the text grows by one character.
      {"stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRASSE"},
      // Capital sigma at the end of a word becomes the final sigma, elsewhere the small one.
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
       "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"},
      {"\xCE\xA3\xCE\x91\xCE\xA3 \xCE\xA3\xCE\x91\xCE\xA3.",
       "\xCF\x83\xCE\xB1\xCF\x82 \xCF\x83\xCE\xB1\xCF\x82.",
       "\xCE\xA3\xCE\x91\xCE\xA3 \xCE\xA3\xCE\x91\xCE\xA3."},
      // A lone capital sigma is no word end after a letter: it stays the ordinary small sigma.
      {"\xCE\xA3", "\xCF\x83", "\xCE\xA3"},
      // The fi ligature upper-cases to two letters; dotted capital I lower-cases to i and a
      // combining dot in the root locale.
      {"\xEF\xAC\x81", "\xEF\xAC\x81", "FI"},
      {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},
      // Ill-formed bytes stay as they are around mapped letters.
      {"a\xFF" "B", "a\xFF" "b", "A\xFF" "B"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_lower_full(c.input), c.lower) << c.input;
    EXPECT_EQ(to_upper_full(c.input), c.upper) << c.input;
  }
}

TEST(CaseMapping, TextMuchLongerThanTheFirstGuessMapsWhole) {
  std::string sharp;
  for (int i = 0; i < 10000; ++i) sharp += "\xC3\x9F";
  const std::string upper = to_upper_full(sharp);
  EXPECT_EQ(upper, std::string(20000, 'S'));
}

}  // namespace
}  // namespace zq
