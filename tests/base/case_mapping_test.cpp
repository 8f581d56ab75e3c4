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
      {"stra\u00DFe", "stra\u00DFe", "STRASSE"},
      // Capital sigma at the end of a word becomes the final sigma, elsewhere the small one.
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2", "\u039F\u0394\u039F\u03A3"},
      {"\u03A3\u0391\u03A3 \u03A3\u0391\u03A3.", "\u03C3\u03B1\u03C2 \u03C3\u03B1\u03C2.",
       "\u03A3\u0391\u03A3 \u03A3\u0391\u03A3."},
      // A lone capital sigma follows no letter, so it is no word end: the ordinary small sigma.
      {"\u03A3", "\u03C3", "\u03A3"},
      // The fi ligature upper-cases to two letters; dotted capital I lower-cases to i and a
      // combining dot in the root locale.
      {"\uFB01", "\uFB01", "FI"},
      {"\u0130", "i\u0307", "\u0130"},
      // An ill-formed byte (0xFF) stays as it is between mapped letters ("\x42" is B).
      {"a\xFF\x42", "a\xFF\x62", "A\xFF\x42"},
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
