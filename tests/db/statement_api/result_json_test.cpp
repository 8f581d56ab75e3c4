// The JSON of query results and of the two reports the C interface builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/statement_api/result_json.h"
#include "json/json_reader.h"

namespace zq {
namespace {

// `what` labels the case in failure traces; `json` is the exact expected serialization.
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
    SCOPED_TRACE(c.what);
    const std::string json = serialize_query_result(c.result);
    EXPECT_EQ(json, c.json);
    // Checking that the output parses catches escaping faults independently of whether the
    // expected string was written correctly.
    EXPECT_TRUE(parse_json(json).has_value()) << "not valid JSON: " << json;
  }
}

TEST(ResultJson, LongResultsGrowOneBuffer) {
  RowsResult rows{{"i", "t"}, {}};
  std::string expected = R"({"columns":["i","t"],"rows":[)";
  for (int i = 0; i < 5000; ++i) {
    rows.rows.push_back({Value::integer(i), Value::text("row " + std::to_string(i))});
    // Commas go only between rows, matching the writer's separator placement over 5000 entries.
    if (i != 0) expected += ',';
    expected += "[" + std::to_string(i) + ",\"row " + std::to_string(i) + "\"]";
  }
  expected += "]}";
  EXPECT_EQ(serialize_query_result(rows), expected);
}

TEST(ResultJson, BatchReportIsTheMutatedCount) {
  // Same shape as a MutatedResult, holding only the summed count.
  EXPECT_EQ(serialize_batch_report(0), R"({"mutated":0})");
  EXPECT_EQ(serialize_batch_report(12345), R"({"mutated":12345})");
}

TEST(ResultJson, DumpReportHasItsKeysInAscendingOrder) {
  // Even an empty report writes all three keys, with empty arrays and a zero count.
  EXPECT_EQ(serialize_dump_report(SqlDumpReport{}), R"({"errors":[],"executed":0,"skipped":[]})");
  SqlDumpReport report;
  report.executed = 3;
  report.skipped = {"pragma not supported: PRAGMA foreign_keys=OFF",
                    "transactions not supported: BEGIN TRANSACTION"};
  report.errors = {"table not found: \"q\": INSERT INTO \"q\" VALUES 1"};
  // Double quotes inside the messages are escaped in the output.
  EXPECT_EQ(serialize_dump_report(report),
            R"({"errors":["table not found: \"q\": INSERT INTO \"q\" VALUES 1"],)"
            R"("executed":3,"skipped":["pragma not supported: PRAGMA foreign_keys=OFF",)"
            R"("transactions not supported: BEGIN TRANSACTION"]})");
}

}  // namespace
}  // namespace zq
