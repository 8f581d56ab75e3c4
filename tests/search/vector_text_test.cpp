/*
 * Tests that read_vector_json_text, which scans a JSON number array directly, gives the same
 * outcome as parse_json followed by read_f32 on each element. Both routes are wrapped to return
 * "<ok>" or the error's text, so one string comparison covers success, message and position.
 * Successful values are then compared bit for bit. Fixed edge cases, random well-formed arrays and
 * decimals near float midpoints drive the comparison. The last tests pin the error texts and
 * parse_index_vector_text, with its Schema errors and 4096-entry limit.
 */
#include "search/vector_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "json/json_expect.h"
#include "json/json_reader.h"
#include "support/error_text.h"

namespace zq {
namespace {

using Vec = std::vector<float>;

// What the JSON reader alone makes of a text: the numbers, or the error's text with position.
std::string through_reader(std::string_view text, Vec& out) {
  // Cleared first, so a failed read leaves no values from an earlier call.
  out.clear();
  auto doc = parse_json(text);
  if (!doc) return doc.error().to_string();
  const JsonNode root = doc->root();
  // A root that is not an array becomes an invalid-type error expecting "a sequence"; the scanner
  // must produce the same text.
  if (!root.is_array()) return invalid_type(root, "a sequence").to_string();
  for (size_t i = 0; i < root.size(); ++i) {
    auto v = read_f32(root.at(i));
    // The first element that read_f32 refuses ends the read with that error.
    if (!v) return v.error().to_string();
    out.push_back(*v);
  }
  return "<ok>";
}

std::string through_scan(std::string_view text, Vec& out) {
  auto read = read_vector_json_text(text);
  if (!read) return read.error().to_string();
  // Values are copied out only on success.
  out = *read;
  return "<ok>";
}

// Bitwise equality, so that -0.0 and 0.0 differ.
bool same_bits(const Vec& a, const Vec& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // signbit tells -0.0 from 0.0, which compare equal. The a != a tests let two NaNs match, since
    // NaN never equals itself.
    if (std::signbit(a[i]) != std::signbit(b[i]) || !(a[i] == b[i] || (a[i] != a[i] && b[i] != b[i])))
      return false;
  }
  return true;
}

TEST(VectorText, DirectScanAgreesWithTheJsonReader) {
  // These cover values just inside and past the float range, subnormals and values below them,
  // long digit strings and malformed syntax. For a refused input only the error texts need to
  // agree.
  const std::vector<std::string> fixed = {
      "[]", " [ ] ", "[1,2,3]", "[-0, 0.0, -0.0]", "\t[1.5e3 ,\n-2E-2,\r 0.1]\n",
      "[3.4028235e38]", "[3.5e38]", "[-1e39]", "[1e-50]", "[-1e-46]", "[1e400]",
      "[1.00000005960464477539]",  // halfway between two floats: to even
      "[1.0000000596046448]", "[1.0000000596046447]", "[0.000000000000000000000000001]",
      "[0.00000000123456789012345678]", "[123456789.12345678]", "[9999999999999999999]",
      "[340282356779733661637539395458142568448]", "[3.4028235677973366e38]",
      "[1.401298464324817e-45]", "[7.006492321624085e-46]", "[7.006492321624087e-46]",
      "[16777217]", "[123456789012345678901234567890]", "[1,]", "[,1]", "[1 2]", "[01]",
      "[1.]", "[.5]", "[+1]", "[1e]", "[1e+]", "[-]", "[NaN]", "[1]x", "[1] [2]", "{}",
      "\"[1]\"", "null", "[\"1\"]", "[[1]]", "[1, null]", "[true]", "", "[", "[1", "[1,",
      "[1 ", "[0x10]", "[1e5a]",
  };
  Vec a, b;
  for (const std::string& text : fixed) {
    const std::string scanned = through_scan(text, a);
    EXPECT_EQ(scanned, through_reader(text, b)) << text;
    // The equal strings show the reader also succeeded, so both vectors are filled.
    if (scanned == "<ok>") {
      EXPECT_TRUE(same_bits(a, b)) << text;
    }
  }
  std::mt19937_64 rng(2024);
  const char* spaces[] = {"", " ", "\n", "\t ", "\r\n"};
  for (int round = 0; round < 4000; ++round) {
    std::string text = spaces[rng() % 5];
    text += "[";
    // Zero to seven elements; zero gives an empty array.
    const int n = static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) {
      if (i) text += std::string(spaces[rng() % 5]) + "," + spaces[rng() % 5];
      if (rng() % 2) text += "-";
      text += std::to_string(rng() % 100000);
      if (rng() % 2) {
        // The integer part has no leading zeros and each fraction has digits, so every number is
        // valid JSON.
        text += "." + std::to_string(rng() % 1000000000);
        // Long fractions, up to 28 digits in all.
        if (rng() % 2) text += std::to_string(rng()).substr(0, 1 + rng() % 19);
      }
      // One number in three gets an exponent from -45 to 44, with either letter case.
      if (rng() % 3 == 0) text += (rng() % 2 ? "e" : "E") + std::to_string(int(rng() % 90) - 45);
    }
    text += "]";
    text += spaces[rng() % 5];
    // Every generated text is valid, so both routes must succeed, not merely agree.
    ASSERT_EQ(through_scan(text, a), "<ok>") << text;
    ASSERT_EQ(through_reader(text, b), "<ok>") << text;
    ASSERT_TRUE(same_bits(a, b)) << text;
  }
}

// Decimal texts at and around the midpoints between adjacent floats, where a conversion that
// rounds twice would go wrong, printed with 9 to 19 significant digits.
TEST(VectorText, NumbersNearFloatMidpointsRoundOnce) {
  std::mt19937 rng(77);
  std::uniform_int_distribution<uint32_t> bits(0, 0x7F7FFFFEu);  // finite, below the largest
  Vec a, b;
  for (int round = 0; round < 3000; ++round) {
    const uint32_t u = bits(rng);
    float f, next;
    // The bit pattern has its sign bit clear, so f is a positive or zero finite float, and u + 1
    // is the next float up.
    std::memcpy(&f, &u, 4);
    const uint32_t v = u + 1;
    std::memcpy(&next, &v, 4);
    // Adjacent floats are close enough in bits that their sum and its half are exact in double, so
    // the midpoint lies exactly halfway.
    const double midpoint = (static_cast<double>(f) + static_cast<double>(next)) / 2;
    std::string text = "[";
    // Each precision from 9 to 19 digits prints both the midpoint and f, giving 22 numbers.
    // Shorter printings of the midpoint may land just above or below it.
    for (int digits = 9; digits <= 19; ++digits) {
      char buf[64];
      std::snprintf(buf, sizeof(buf), "%s%.*g", digits == 9 ? "" : ",", digits, midpoint);
      text += buf;
      std::snprintf(buf, sizeof(buf), ",%.*g", digits, static_cast<double>(f));
      text += buf;
    }
    text += "]";
    ASSERT_EQ(through_scan(text, a), "<ok>") << text;
    ASSERT_EQ(through_reader(text, b), "<ok>") << text;
    ASSERT_TRUE(same_bits(a, b)) << text;
  }
}

TEST(VectorText, ErrorsCarryTheReadersMessages) {
  Vec v;
  // The reported column is that of the last character read. Here that is the map's closing brace;
  // below it is the string's closing quote, the ']' after the trailing comma, and the last digit
  // of 1e400.
  EXPECT_EQ(through_scan("{\"a\":1}", v), "invalid type: map, expected a sequence at line 1 column 7");
  EXPECT_EQ(through_scan("[1, \"x\"]", v),
            "invalid type: string \"x\", expected f32 at line 1 column 7");
  EXPECT_EQ(through_scan("[1,]", v), "trailing comma at line 1 column 4");
  EXPECT_EQ(through_scan("[1e400]", v), "number out of range at line 1 column 6");
  // vector_json_error turns a reader error into a Query-kind DbError whose text ends with the
  // position.
  const DbError error = vector_json_error(JsonError("trailing characters", JsonPosition{1, 4}));
  EXPECT_EQ(error.kind(), ErrorKind::Query);
  EXPECT_EQ(error.text(), "trailing characters at line 1 column 4");
}

TEST(VectorText, IndexSourceCells) {
  // Whitespace around the array is accepted.
  auto three = parse_index_vector_text(" [1, 2.5, -3]\n\t ", 3);
  ASSERT_TRUE(three);
  EXPECT_EQ(*three, (Vec{1.0f, 2.5f, -3.0f}));

  std::string n4096 = "[";
  // Builds a 4096-entry array of ones; n4097 adds one more entry before the closing bracket.
  for (int i = 0; i < 4096; ++i) n4096 += i ? ",1" : "1";
  const std::string n4097 = n4096 + ",1]";
  n4096 += "]";
  auto full = parse_index_vector_text(n4096, 4096);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), 4096u);

  struct Case {
    std::string text;
    uint64_t dimensions;
    std::string error;
  };
  // Entry i, counting from 0, starts at column 2 + 2i, so entry 4096 sits at column 8194. The
  // length limit fires there, before the declared 4097 dimensions are compared. The other columns
  // point at the stray x, the trailing comma, the string's closing quote and the final letter of
  // true.
  const std::vector<Case> cases = {
      {"[1, 2]", 3, "vector dimensions differ from the index declaration"},
      {n4096, 4095, "vector dimensions differ from the index declaration"},
      {n4097, 4097, "persistent retrieval sequence exceeds its limit at line 1 column 8194"},
      {"[1, 2] x", 2, "trailing characters at line 1 column 8"},
      {"[1, 2],", 2, "trailing characters at line 1 column 7"},
      {"\"[1]\"", 1,
       "invalid type: string \"[1]\", expected a sequence containing at most 4096 entries at "
       "line 1 column 5"},
      {"[true]", 1, "invalid type: boolean `true`, expected f32 at line 1 column 5"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_index_vector_text(c.text, c.dimensions);
    ASSERT_FALSE(parsed) << c.error;
    // Every failure here is Schema kind, unlike vector_json_error's Query kind.
    EXPECT_EQ(parsed.error().kind(), ErrorKind::Schema);
    EXPECT_EQ(parsed.error().text(), c.error);
  }
  // Beyond the single-precision range is an infinity here; the caller's finiteness check
  // refuses it.
  auto huge = parse_index_vector_text("[1e39]", 1);
  ASSERT_TRUE(huge);
  EXPECT_TRUE(std::isinf((*huge)[0]));
}

}  // namespace
}  // namespace zq
