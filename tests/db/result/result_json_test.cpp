// The JSON of query results and of the two reports the C interface builds.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "db/result/result_json.h"
#include "json/json_reader.h"

namespace zq {
namespace {

// One row of the serializer table: a label shown in failure traces, the result to write, and the
// exact JSON expected for it.
struct ResultCase {
  const char* what;
  QueryResult result;
  std::string json;
};

TEST(ResultJson, WritesEachResultFormAndEachValue) {
  const std::vector<ResultCase> cases = {
      {"done", DoneResult{}, R"({"done":true})"},
      {"mutated", MutatedResult{0}, R"({"mutated":0})"},
      {"mutated max", MutatedResult{UINT64_MAX}, R"({"mutated":18446744073709551615})"},
      {"no columns", RowsResult{}, R"({"columns":[],"rows":[]})"},
      {"columns without rows", RowsResult{{"a", "b"}, {}}, R"({"columns":["a","b"],"rows":[]})"},
      {"integers and null",
       RowsResult{{"n"},
                  {{Value::integer(0)},
                   {Value::integer(-42)},
                   {Value::integer(INT64_MIN)},
                   {Value::integer(INT64_MAX)},
                   {Value()}}},
       R"({"columns":["n"],"rows":[[0],[-42],[-9223372036854775808],[9223372036854775807],[null]]})"},
      {"decimals",
       RowsResult{{"d"},
                  {{Value::decimal(1500000)},
                   {Value::decimal(-500000)},
                   {Value::decimal(0)},
                   {Value::decimal(-1)},
                   {Value::decimal(kI128Min)}}},
       R"({"columns":["d"],"rows":[["1.500000"],["-0.500000"],["0.000000"],["-0.000001"],)"
       R"(["-170141183460469231731687303715884.105728"]]})"},
      {"texts",
       RowsResult{{"t\"q"},
                  {{Value::text("")},
                   {Value::text(std::string("nul\0", 4))},
                   {Value::text("q\"\\ \b\f\n\r\t\x01\x1f caf\xc3\xa9")}}},
       "{\"columns\":[\"t\\\"q\"],\"rows\":[[\"\"],[\"nul\\u0000\"],"
       "[\"q\\\"\\\\ \\b\\f\\n\\r\\t\\u0001\\u001f caf\xc3\xa9\"]]}"},
      {"blobs", RowsResult{{"b"}, {{Value::blob({})}, {Value::blob({0, 9, 10, 99, 100, 255})}}},
       R"({"columns":["b"],"rows":[[[]],[[0,9,10,99,100,255]]]})"},
      {"mixed row",
       RowsResult{{"id", "name", "price", "raw", "gone"},
                  {{Value::integer(1), Value::text("pen"), Value::decimal(2990000),
                    Value::blob({1, 2}), Value()},
                   {Value::integer(2), Value::text("ink"), Value::decimal(-10), Value::blob({}),
                    Value::integer(3)}}},
       R"({"columns":["id","name","price","raw","gone"],"rows":[[1,"pen","2.990000",[1,2],null],)"
       R"([2,"ink","-0.000010",[],3]]})"},
  };
  for (const ResultCase& c : cases) {
    // Labels every failure inside this loop with the case's name.
    SCOPED_TRACE(c.what);
    const std::string json = serialize_query_result(c.result);
    EXPECT_EQ(json, c.json);
    // Exact-text equality would not catch an expected string that is itself malformed, so each
    // output is also parsed back.
    EXPECT_TRUE(parse_json(json).has_value()) << "not valid JSON: " << json;
  }
}

// 5000 rows force the output string to grow many times; the expected text is built row by row,
// with commas only between rows.
TEST(ResultJson, LongResultsGrowOneBuffer) {
  RowsResult rows{{"i", "t"}, {}};
  std::string expected = R"({"columns":["i","t"],"rows":[)";
  for (int i = 0; i < 5000; ++i) {
    rows.rows.push_back({Value::integer(i), Value::text("row " + std::to_string(i))});
    if (i != 0) expected += ',';
    expected += "[" + std::to_string(i) + ",\"row " + std::to_string(i) + "\"]";
  }
  expected += "]}";
  EXPECT_EQ(serialize_query_result(rows), expected);
}

// A plain writer, one append per piece, as the reference the direct writer must agree with.
std::string reference_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    // The range test needs the unsigned copy: a plain char holding 0x80 or more may be negative,
    // and a negative value would compare below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
          out += escaped;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

// Writes only the rows array, one bracketed array per row, and leaves out the columns. It matches
// what serialize_result_rows appends.
std::string reference_rows(const RowsResult& rows) {
  std::string out = "[";
  for (size_t r = 0; r < rows.rows.size(); ++r) {
    if (r != 0) out += ',';
    out += '[';
    for (size_t c = 0; c < rows.rows[r].size(); ++c) {
      if (c != 0) out += ',';
      const Value& v = rows.rows[r][c];
      switch (v.kind()) {
        case ValueKind::Null: out += "null"; break;
        case ValueKind::Int: out += std::to_string(v.as_int()); break;
        // Decimals go through format_decimal and are wrapped in quotes, as in the "1.500000" form
        // above.
        case ValueKind::Decimal: out += '"' + format_decimal(v.as_decimal()) + '"'; break;
        case ValueKind::Text: out += reference_text(v.as_text()); break;
        case ValueKind::Blob: {
          out += '[';
          const auto bytes = v.as_blob();
          for (size_t i = 0; i < bytes.size(); ++i) {
            if (i != 0) out += ',';
            out += std::to_string(bytes[i]);
          }
          out += ']';
          break;
        }
      }
    }
    out += ']';
  }
  return out + "]";
}

// Rows of every kind at random, with the values that take the most room for their size (texts of
// control bytes, blobs of three-digit bytes, the widest decimals) among them, written after a
// prefix so the writer also starts in the middle of a string.
TEST(ResultJson, RowsWrittenDirectlyMatchAPlainWriter) {
  // The fixed seed makes every run draw the same 60 results, so a failing round can be reproduced
  // by its number.
  std::mt19937_64 random(24);
  // Returns a value in [0, n); n must be nonzero.
  const auto pick = [&](uint64_t n) { return static_cast<size_t>(random() % n); };
  for (int round = 0; round < 60; ++round) {
    RowsResult rows;
    // Each result has one to six columns and, from the next line, zero to 199 rows, so an empty
    // rows array is produced too.
    const size_t width = 1 + pick(6);
    for (size_t r = pick(200); r > 0; --r) {
      std::vector<Value> row;
      for (size_t c = 0; c < width; ++c) {
        switch (pick(7)) {
          case 0: row.emplace_back(); break;
          case 1: row.push_back(Value::integer(static_cast<int64_t>(random()))); break;
          case 2:
            // Half the decimals are kI128Min, the longest decimal text; the rest come from a
            // 64-bit draw.
            row.push_back(Value::decimal(pick(2) ? kI128Min
                                                 : static_cast<i128>(static_cast<int64_t>(random()))));
            break;
          case 3: {
            // One text in three is up to 4999 bytes long, to stress buffer growth; the others are
            // under 20 bytes.
            std::string text(pick(3) == 0 ? pick(5000) : pick(20), '\0');
            // About half the bytes are controls, and each expands to two or six output characters.
            for (char& ch : text) ch = static_cast<char>(pick(2) ? pick(0x20) : 'a' + pick(26));
            row.push_back(Value::text(std::move(text)));
            break;
          }
          // A run of up to 39 quotes doubles in length when escaped.
          case 4: row.push_back(Value::text(std::string(pick(40), '"'))); break;
          default: {
            // Blobs come from the default branch, cases 5 and 6. Half their bytes are 255, which
            // prints as three digits plus a comma.
            std::vector<uint8_t> bytes(pick(3) == 0 ? pick(3000) : pick(10));
            for (uint8_t& b : bytes) b = static_cast<uint8_t>(pick(2) ? 255 : pick(256));
            row.push_back(Value::blob(std::move(bytes)));
          }
        }
      }
      rows.rows.push_back(std::move(row));
    }
    // Up to 99 bytes already sit in the string, so the writer must append and must not assume an
    // empty buffer.
    const std::string prefix(pick(100), 'x');
    std::string out = prefix;
    serialize_result_rows(rows, out);
    ASSERT_EQ(out, prefix + reference_rows(rows)) << "round " << round;
  }
}

// The batch report holds only the mutated count.
TEST(ResultJson, BatchReportIsTheMutatedCount) {
  EXPECT_EQ(serialize_batch_report(0), R"({"mutated":0})");
  EXPECT_EQ(serialize_batch_report(12345), R"({"mutated":12345})");
}

TEST(ResultJson, DumpReportHasItsKeysInAscendingOrder) {
  // An empty report still writes all three keys, with empty arrays and a zero count.
  EXPECT_EQ(serialize_dump_report(SqlDumpReport{}), R"({"errors":[],"executed":0,"skipped":[]})");
  SqlDumpReport report;
  report.executed = 3;
  report.skipped = {"pragma not supported: PRAGMA foreign_keys=OFF",
                    "transactions not supported: BEGIN TRANSACTION"};
  // Quotes inside report messages are escaped as in query texts.
  report.errors = {"table not found: \"q\": INSERT INTO \"q\" VALUES 1"};
  EXPECT_EQ(serialize_dump_report(report),
            R"({"errors":["table not found: \"q\": INSERT INTO \"q\" VALUES 1"],)"
            R"("executed":3,"skipped":["pragma not supported: PRAGMA foreign_keys=OFF",)"
            R"("transactions not supported: BEGIN TRANSACTION"]})");
}

}  // namespace
}  // namespace zq
