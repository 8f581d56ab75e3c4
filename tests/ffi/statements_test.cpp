// Running SQL through the public header: zq_query, zq_query_params, zq_stmt_execute,
// zq_execute_many and zq_import_sql with their argument checks in order, the parameter and batch
// messages, the JSON of results and reports, and engine failures as display texts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ffi/ffi_fixture.h"

namespace zq_ffi_test {
namespace {

// Each case gets its own in-memory database, opened by the member initializer before SetUp runs,
// so no rows carry over between cases.
class Statements : public ::testing::Test {
 protected:
  void SetUp() override {
    // Column a is UNIQUE, so tests can provoke a failure by inserting a repeated a; the ASSERT in
    // SetUp ends the case before its body when the table cannot be made.
    ASSERT_EQ(take(zq_query(db_, "CREATE TABLE t (a UNIQUE, b)")), R"({"done":true})");
  }
  // Both overloads pass the answer through take, so the cases can compare a failed call's answer
  // with "<null>" and a success with its JSON text.
  std::string query(const char* sql) { return take(zq_query(db_, sql)); }
  std::string query(const char* sql, const char* params) {
    return take(zq_query_params(db_, sql, params));
  }

  Db db_{zq_open_memory()};
};

TEST_F(Statements, ArgumentChecksComeInTheirOrder) {
  // Prepared up front so the zq_stmt_execute entries can hand over a live statement while the
  // argument under test is null; it is closed only after the loop.
  ZqStatement* stmt = zq_prepare(db_, "SELECT * FROM t WHERE a = ?");
  ASSERT_NE(stmt, nullptr);
  // These bytes are not valid UTF-8, so each "UTF-8" entry must reach the same message as the
  // entry that passes null for that argument.
  const char* bad = "SELECT '\xc0\xaf'";
  struct Case {
    const char* name;
    std::function<char*()> call;
    std::string message;
  };
  // The entries show the order of the checks: with every argument null, the handle is reported
  // first, then sql, then params. Each entry keeps the earlier arguments valid. zq_stmt_execute
  // checks the statement before db, and zq_execute_many gives one combined message for all three
  // of its arguments.
  const std::vector<Case> cases = {
      {"query db", [] { return zq_query(nullptr, nullptr); }, "zq_query: db handle is NULL"},
      {"query sql", [&] { return zq_query(db_, nullptr); },
       "zq_query: sql is NULL or not valid UTF-8"},
      {"query sql UTF-8", [&] { return zq_query(db_, bad); },
       "zq_query: sql is NULL or not valid UTF-8"},
      {"params db", [] { return zq_query_params(nullptr, nullptr, nullptr); },
       "zq_query_params: db handle is NULL"},
      {"params sql", [&] { return zq_query_params(db_, nullptr, nullptr); },
       "zq_query_params: sql is NULL or not valid UTF-8"},
      {"params params", [&] { return zq_query_params(db_, "SELECT * FROM t", nullptr); },
       "zq_query_params: params is NULL or not valid UTF-8"},
      {"params params UTF-8", [&] { return zq_query_params(db_, "SELECT * FROM t", bad); },
       "zq_query_params: params is NULL or not valid UTF-8"},
      {"stmt stmt", [] { return zq_stmt_execute(nullptr, nullptr, nullptr); },
       "zq_stmt_execute: statement handle is NULL"},
      {"stmt db", [&] { return zq_stmt_execute(stmt, nullptr, nullptr); },
       "zq_stmt_execute: db handle is NULL"},
      {"stmt params", [&] { return zq_stmt_execute(stmt, db_, nullptr); },
       "zq_stmt_execute: params is NULL or not valid UTF-8"},
      {"many db", [] { return zq_execute_many(nullptr, "DELETE FROM t", "[]"); },
       "zq_execute_many: null handle or invalid UTF-8 input"},
      {"many sql", [&] { return zq_execute_many(db_, nullptr, "[]"); },
       "zq_execute_many: null handle or invalid UTF-8 input"},
      {"many batch", [&] { return zq_execute_many(db_, "DELETE FROM t", nullptr); },
       "zq_execute_many: null handle or invalid UTF-8 input"},
      {"many batch UTF-8", [&] { return zq_execute_many(db_, "DELETE FROM t", bad); },
       "zq_execute_many: null handle or invalid UTF-8 input"},
      {"import db", [] { return zq_import_sql(nullptr, nullptr); },
       "zq_import_sql: db handle is NULL"},
      {"import dump", [&] { return zq_import_sql(db_, nullptr); },
       "zq_import_sql: dump is NULL or not valid UTF-8"},
      {"import dump UTF-8", [&] { return zq_import_sql(db_, bad); },
       "zq_import_sql: dump is NULL or not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each failed check answers null and leaves exactly its message as the last error.
    EXPECT_EQ(take(c.call()), "<null>");
    EXPECT_EQ(last_error(), c.message);
  }
  zq_stmt_close(stmt);
}

TEST_F(Statements, ResultsAreOneCompactJsonText) {
  EXPECT_EQ(query("INSERT INTO t VALUES (1, 'x')"), R"({"mutated":1})");
  EXPECT_EQ(last_error(), "<none>");
  EXPECT_EQ(query("INSERT INTO t VALUES (?, ?)", R"([2, -0.000001])"), R"({"mutated":1})");
  EXPECT_EQ(query("INSERT INTO t VALUES (?, ?)", R"([3, "say \"hi\"\n\u0000"])"),
            R"({"mutated":1})");
  EXPECT_EQ(query("INSERT INTO t VALUES (?, ?)", "[false, null]"), R"({"mutated":1})");
  EXPECT_EQ(query("SELECT * FROM t"), R"({"columns":["a","b"],"rows":[[1,"x"],[2,"-0.000001"],)"
                                      R"([3,"say \"hi\"\n\u0000"],[0,null]]})");
  // An empty result still names its columns and gives rows as [].
  EXPECT_EQ(query("SELECT b FROM t WHERE a = ?", "[99]"), R"({"columns":["b"],"rows":[]})");
  EXPECT_EQ(query("DELETE FROM t WHERE a = 2"), R"({"mutated":1})");
}

TEST_F(Statements, EngineFailuresReadAsDisplayTexts) {
  // Engine failures carry no export-name prefix, unlike the argument checks above.
  EXPECT_EQ(query("SELECT * FROM nope"), "<null>");
  EXPECT_EQ(last_error(), "table not found: nope");
  EXPECT_EQ(query("SELEC 1"), "<null>");
  // rfind(prefix, 0) == 0 is a starts-with test, because the text after the prefix depends on the
  // parser.
  EXPECT_EQ(last_error().rfind("query parse error: ", 0), 0u) << last_error();
  // Two values for one placeholder fail at run time with both counts named.
  EXPECT_EQ(query("INSERT INTO t VALUES (?)", "[1, 2]"), "<null>");
  EXPECT_EQ(last_error(),
            "schema error: 2 parameters provided but the statement has 1 placeholder(s)");
  // The handle stays usable after every failure.
  EXPECT_EQ(query("INSERT INTO t VALUES (5, 6)"), R"({"mutated":1})");
}

// Failures in reading the params text are prefixed with "zq_query_params: ".
TEST_F(Statements, ParameterTextFailuresCarryTheExportsName) {
  struct Case {
    const char* params;
    std::string message;  // after "zq_query_params: "
  };
  const std::vector<Case> cases = {
      {"[1, ", "invalid params JSON: "},
      {R"({"a":1})", "params must be a JSON array"},
      {"7", "params must be a JSON array"},
      {"[9223372036854775808]", "integer parameter exceeds the i64 range"},
      {"[1e300, {}]", "numeric parameter out of range"},
      {"[[1]]", "array and object parameters are not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    // Matched by prefix only, because the invalid-JSON message goes on with the parser's details.
    // In "[1e300, {}]" the first element already fails on range, so that message wins over the one
    // for objects.
    EXPECT_EQ(query("INSERT INTO t VALUES (?)", c.params), "<null>");
    const std::string expected = "zq_query_params: " + c.message;
    EXPECT_EQ(last_error().substr(0, expected.size()), expected) << last_error();
  }
  // None of the failed calls left a row behind.
  EXPECT_EQ(query("SELECT * FROM t"), R"({"columns":["a","b"],"rows":[]})");
}

TEST_F(Statements, PreparedStatementChecksItsParameterCountAndRunsOnAnyHandle) {
  ZqStatement* insert = zq_prepare(db_, "INSERT INTO t VALUES (?, ?)");
  ASSERT_NE(insert, nullptr) << last_error();
  EXPECT_EQ(take(zq_stmt_execute(insert, db_, "[1]")), "<null>");
  EXPECT_EQ(last_error(), "schema error: prepared statement expects 2 parameters, got 1");
  EXPECT_EQ(take(zq_stmt_execute(insert, db_, "[1, 2, 3]")), "<null>");
  EXPECT_EQ(last_error(), "schema error: prepared statement expects 2 parameters, got 3");
  EXPECT_EQ(take(zq_stmt_execute(insert, db_, "[1, {}]")), "<null>");
  EXPECT_EQ(last_error(), "zq_stmt_execute: array and object parameters are not supported");
  // All three rejected calls inserted nothing.
  EXPECT_EQ(query("SELECT * FROM t"), R"({"columns":["a","b"],"rows":[]})");

  EXPECT_EQ(take(zq_stmt_execute(insert, db_, R"([1, "one"])")), R"({"mutated":1})");
  Db other(zq_open_memory());
  ASSERT_EQ(take(zq_query(other, "CREATE TABLE t (a, b)")), R"({"done":true})");
  // The statement runs on a handle it was not prepared on. Other's t has no UNIQUE column, and 2.5
  // reads back as "2.500000".
  EXPECT_EQ(take(zq_stmt_execute(insert, other, R"([2, 2.5])")), R"({"mutated":1})");
  EXPECT_EQ(take(zq_query(other, "SELECT * FROM t")),
            R"({"columns":["a","b"],"rows":[[2,"2.500000"]]})");
  // db_ holds only its own row, so the run on other did not touch it.
  EXPECT_EQ(query("SELECT * FROM t"), R"({"columns":["a","b"],"rows":[[1,"one"]]})");
  zq_stmt_close(insert);
}

TEST_F(Statements, BatchTextFailuresAreManifestOrQueryErrors) {
  // A batch that is not an array of arrays, or that is cut short, fails as a manifest error. A
  // value out of range, or a statement that is not a mutation, fails as a query parse error.
  EXPECT_EQ(take(zq_execute_many(db_, "INSERT INTO t VALUES (?, ?)", "[1]")), "<null>");
  EXPECT_EQ(last_error().rfind("manifest error: ", 0), 0u) << last_error();
  EXPECT_EQ(take(zq_execute_many(db_, "INSERT INTO t VALUES (?, ?)", "[[1, 2], [3")), "<null>");
  EXPECT_EQ(last_error().rfind("manifest error: ", 0), 0u) << last_error();
  EXPECT_EQ(take(zq_execute_many(db_, "INSERT INTO t VALUES (?, ?)", "[[1, 2], [1e300, 1]]")),
            "<null>");
  EXPECT_EQ(last_error(), "query parse error: numeric parameter out of range");
  EXPECT_EQ(take(zq_execute_many(db_, "SELECT * FROM t", "[[]]")), "<null>");
  EXPECT_EQ(last_error(), "query parse error: execute_many expects INSERT, UPDATE or DELETE");
  // An empty batch succeeds with mutated 0 and clears the last error.
  EXPECT_EQ(take(zq_execute_many(db_, "INSERT INTO t VALUES (?, ?)", "[]")), R"({"mutated":0})");
  EXPECT_EQ(last_error(), "<none>");
}

TEST_F(Statements, DumpImportAnswersWithItsReport) {
  EXPECT_EQ(take(zq_import_sql(db_, "")), R"({"errors":[],"executed":0,"skipped":[]})");
  EXPECT_EQ(take(zq_import_sql(db_,
                               "PRAGMA foreign_keys=OFF;\n"
                               "CREATE TABLE u (x);\n"
                               "INSERT INTO u VALUES('a\"b');\n"
                               "INSERT INTO missing VALUES(1);\n")),
            R"j({"errors":["table not found: missing: INSERT INTO missing VALUES(1)"],)j"
            R"("executed":2,"skipped":["pragma not supported: PRAGMA foreign_keys=OFF"]})");
  // Per-statement errors go into the report, so the import call itself succeeds and sets no error.
  EXPECT_EQ(last_error(), "<none>");
  EXPECT_EQ(take(zq_query(db_, "SELECT * FROM u")), R"({"columns":["x"],"rows":[["a\"b"]]})");
  // An unterminated quote rejects the whole dump, so not even the statements before it run.
  EXPECT_EQ(take(zq_import_sql(db_, "INSERT INTO u VALUES('open);")),
            R"({"errors":["unterminated SQL quote or trigger; no statements imported"],)"
            R"("executed":0,"skipped":[]})");
}

TEST_F(Statements, NulBytesInAnErrorTextBecomeQuestionMarks) {
  // The bound text literal carries a NUL into the statement; the parse error repeats the line.
  EXPECT_EQ(query("SELECT * FROM t WHERE a = ? ORDER", R"(["x\u0000y"])"), "<null>");
  const std::string error = last_error();
  // last_error can carry any byte, so the test checks for an embedded NUL explicitly.
  EXPECT_EQ(error.find('\0'), std::string::npos);
  EXPECT_NE(error.find("SELECT * FROM t WHERE a = 'x?y' ORDER"), std::string::npos) << error;
}

TEST_F(Statements, ThreadsFailingAtOnceEachKeepTheirOwnText) {
  std::string seen_a, seen_b;
  std::thread a([&] {
    Db mine(zq_open_memory());
    for (int i = 0; i < 200; ++i) zq_string_free(zq_query(mine, "SELECT * FROM only_a"));
    seen_a = last_error();
  });
  std::thread b([&] {
    Db mine(zq_open_memory());
    for (int i = 0; i < 200; ++i) zq_string_free(zq_query(mine, nullptr));
    seen_b = last_error();
  });
  a.join();
  b.join();
  EXPECT_EQ(seen_a, "table not found: only_a");
  EXPECT_EQ(seen_b, "zq_query: sql is NULL or not valid UTF-8");
  EXPECT_EQ(last_error(), "<none>");
}

// A joined result large enough to be written in place is the same text as the general join's
// (a WHERE that keeps every row forces it), may be held beside another and freed in any order,
// from another thread too.
TEST_F(Statements, LargeJoinedTextsAreFreedLikeAnyOther) {
  ASSERT_EQ(query("CREATE TABLE l (id, k)"), R"({"done":true})");
  ASSERT_EQ(query("CREATE TABLE r (k, label)"), R"({"done":true})");
  std::string batch = "[";
  // There are 90000 rows with k from 0 to 499. Only keys 1 to 3 have a match in r, so most joined
  // rows carry a null label.
  for (int i = 0; i < 90000; ++i) {
    batch += (i ? ",[" : "[") + std::to_string(i) + "," + std::to_string(i % 500) + "]";
  }
  batch += "]";
  ASSERT_EQ(take(zq_execute_many(db_, "INSERT INTO l VALUES (?, ?)", batch.c_str())),
            R"({"mutated":90000})");
  ASSERT_EQ(take(zq_execute_many(db_, "INSERT INTO r VALUES (?, ?)",
                                 R"([[1,"one"],[2,"two \"2\""],[3,null]])")),
            R"({"mutated":3})");
  const char* sql = "SELECT l.id, r.label, l.k FROM l LEFT JOIN r ON l.k = r.k";
  const std::string general =
      query("SELECT l.id, r.label, l.k FROM l LEFT JOIN r ON l.k = r.k WHERE l.id IS NOT NULL");
  // The answer is above 1 MiB, large enough to take the in-place path for the join without WHERE.
  ASSERT_GT(general.size(), size_t{1} << 20);
  char* first = zq_query(db_, sql);
  char* second = zq_query(db_, sql);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::string(first), general);
  EXPECT_EQ(std::string(second), general);
  zq_string_free(first);
  std::thread other([&] { zq_string_free(second); });
  other.join();
  EXPECT_EQ(query(sql), general);
}

}  // namespace
}  // namespace zq_ffi_test
