/*
 * Tests the writer side. JsonWriter builds compact text in call order from begin and end, key and
 * typed write calls, and append_json_string escapes strings. format_json_double gives a shortest
 * text that reads back to the same bits. write_json_node and write_json_node_canonical write
 * parsed nodes either as read or in a sorted, deduplicated form. Outputs are parsed again where
 * that applies, so reader and writer are checked against each other.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <limits>
#include <string>

#include "json/json_number.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

namespace zq {
namespace {

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControlCharacters) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1f\x0b", 4), R"("\u0000\u0001\u001f\u000b")"},
      {"/ \x7f", "\"/ \x7f\""},  // slash and DEL stay as they are
      {"h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"h\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    JsonWriter w;
    w.write_string(c.text);
    EXPECT_EQ(w.text(), c.json);
    // And the reader gives the text back.
    auto doc = parse_json(w.text());
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->root().as_string(), c.text);
  }
}

// Texts are read a word of eight bytes at a time until a word holds a byte to escape: one such
// byte (or a neighbour of one) at every place in texts of every length up to three words, each
// inside a run of plain bytes, comes out as the byte-by-byte escape writes it.
TEST(JsonWriter, EveryByteIsEscapedAloneWhereverItStands) {
  const auto escaped_byte = [](unsigned char c) -> std::string {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (c) {
      case '"':
        return "\\\"";
      case '\\':
        return "\\\\";
      case '\b':
        return "\\b";
      case '\t':
        return "\\t";
      case '\n':
        return "\\n";
      case '\f':
        return "\\f";
      case '\r':
        return "\\r";
      default:
        if (c < 0x20) return std::string("\\u00") + kHex[c >> 4] + kHex[c & 15];
        return std::string(1, static_cast<char>(c));
    }
  };
  // Control bytes, both sides of the space boundary, the quote and backslash with the bytes beside
  // them, DEL, and bytes with the high bit set.
  const unsigned char kBytes[] = {0x00, 0x01, 0x0a, 0x1f, 0x20, 0x21, '"',  0x23,
                                  0x5b, '\\', 0x5d, 0x7f, 0x80, 0xc3, 0xdf, 0xff};
  // Lengths 1 to 24 place the tested byte at every offset in the first, middle and last word and
  // at each word edge.
  for (size_t length = 1; length <= 24; ++length) {
    for (size_t at = 0; at < length; ++at) {
      for (const unsigned char b : kBytes) {
        for (const char plain : {'a', '~'}) {
          std::string text(length, plain);
          text[at] = static_cast<char>(b);
          std::string expected = "\"";
          for (const char c : text) expected += escaped_byte(static_cast<unsigned char>(c));
          expected += '"';
          // The leading x checks that append_json_string appends to out rather than replacing it.
          std::string out = "x";
          append_json_string(out, text);
          ASSERT_EQ(out, "x" + expected) << "length " << length << " at " << at << " byte " << +b;
        }
      }
    }
  }
}

// No whitespace is added, keys keep call order, write_raw inserts its text as given, and a key is
// escaped like any string.
TEST(JsonWriter, WritesCompactStructuresInCallerOrder) {
  JsonWriter w;
  w.begin_object();
  w.key("z");
  w.write_i64(-5);
  w.key("a");
  w.begin_array();
  w.write_u64(18446744073709551615u);
  w.write_i128(kI128Min);
  w.write_i128(kI128Max);
  w.write_bool(true);
  w.write_bool(false);
  w.write_null();
  w.begin_array();
  w.end_array();
  w.begin_object();
  w.end_object();
  w.write_raw(R"({"r":[1]})");
  w.write_double(1.5);
  w.end_array();
  w.key("k\"ey");
  w.write_string("v");
  w.end_object();
  EXPECT_EQ(w.take(),
            R"({"z":-5,"a":[18446744073709551615,-170141183460469231731687303715884105728,)"
            R"(170141183460469231731687303715884105727,true,false,null,[],{},{"r":[1]},1.5],)"
            R"("k\"ey":"v"})");
}

TEST(JsonWriter, DoublesHaveOneCanonicalShortestText) {
  struct Case {
    double value;
    const char* text;
  };
  // Integral values keep a trailing .0. Plain decimals run from 1e-5 up to 1e15, and exponent form
  // with no plus sign or padding is used outside that. For example, 1.5e-5 stays plain while
  // 9.99e-6 switches. The literal 9007199254740993.0 is already the double 9007199254740992.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {2.0, "2.0"},
      {100.0, "100.0"},
      {1.25, "1.25"},
      {-1.5, "-1.5"},
      {0.1, "0.1"},
      {1234.5, "1234.5"},
      {1.0 / 62.0, "0.016129032258064516"},
      {1e-5, "0.00001"},
      {1.5e-5, "0.000015"},
      {9.99e-6, "9.99e-6"},
      {1e-7, "1e-7"},
      {2.5e-6, "2.5e-6"},
      {1e15, "1000000000000000.0"},
      {9007199254740993.0, "9007199254740992.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {123456789012345680.0, "1.2345678901234568e17"},
      {1e300, "1e300"},
      {DBL_MAX, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
      {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_json_double(c.value), c.text);
    // Every text reads back as the same double.
    bool overflow = false;
    double back = json_number_to_double(c.text, overflow);
    EXPECT_FALSE(overflow);
    EXPECT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(c.value)) << c.text;
  }
}

TEST(JsonWriter, NonFiniteDoublesAreWrittenAsNull) {
  JsonWriter w;
  w.begin_array();
  w.write_double(std::numeric_limits<double>::infinity());
  w.write_double(-std::numeric_limits<double>::infinity());
  w.write_double(std::numeric_limits<double>::quiet_NaN());
  w.end_array();
  // Infinities and NaN have no JSON number form, so each is written as null.
  EXPECT_EQ(w.text(), "[null,null,null]");
}

TEST(JsonWriter, NodesAreWrittenBackAsReadOrCanonically) {
  struct Case {
    const char* input;
    const char* as_read;
    const char* canonical;
  };
  const Case cases[] = {
      {R"( { "b" : 1 , "a" : [ 1.50 , -0 , 1E2 ] , "b" : "\u00e9\/" } )",
       "{\"b\":1,\"a\":[1.50,-0,1E2],\"b\":\"\xc3\xa9/\"}",
       "{\"a\":[1.5,0,100.0],\"b\":\"\xc3\xa9/\"}"},
      {R"({"z":{"y":2,"x":[{"b":null,"a":true}]},"m":-7})",
       R"({"z":{"y":2,"x":[{"b":null,"a":true}]},"m":-7})",
       R"({"m":-7,"z":{"x":[{"a":true,"b":null}],"y":2}})"},
      {"[18446744073709551616,-9223372036854775809,1e300]",
       "[18446744073709551616,-9223372036854775809,1e300]",
       "[1.8446744073709552e19,-9.223372036854776e18,1e300]"},
      {R"({"k":1,"k":2,"k":3,"a":0})", R"({"k":1,"k":2,"k":3,"a":0})", R"({"a":0,"k":3})"},
      {R"({"b":1,"\u00e9":2,"B":3})", "{\"b\":1,\"\xc3\xa9\":2,\"B\":3}",
       "{\"B\":3,\"b\":1,\"\xc3\xa9\":2}"},
  };
  for (const auto& c : cases) {
    auto doc = parse_json(c.input);
    ASSERT_TRUE(doc) << c.input;
    JsonWriter as_read;
    write_json_node(doc->root(), as_read);
    EXPECT_EQ(as_read.text(), c.as_read);
    JsonWriter canonical;
    write_json_node_canonical(doc->root(), canonical);
    EXPECT_EQ(canonical.text(), c.canonical);
    // Writing what was read gives an equal document.
    auto again = parse_json(as_read.text());
    ASSERT_TRUE(again);
    EXPECT_TRUE(json_equal(doc->root(), again->root()));
  }
}

}  // namespace
}  // namespace zq
