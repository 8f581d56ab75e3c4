/*
 * Checks how the parser turns CREATE TABLE, CREATE INDEX and DROP text into Statement values, and
 * which syntax errors it reports for malformed definitions. Successful cases go through parse_ok
 * and are compared with hand-built Statement variants. Budget cases call parse_statement and test
 * has_value. Failures compare parse_error output with syntax_error_at at a byte offset into the
 * SQL. The tests fix when a table stays a plain CreateTable and when it becomes
 * CreateTableWithConstraints, how retrieval indexes collect their WITH options, and that CHECK
 * predicates draw on the statement's 256-node predicate budget.
 */
#include <gtest/gtest.h>

#include "engine/query/parse_test_util.h"

namespace zq {
namespace {

using test::describe;
using test::parse_error;
using test::parse_ok;
using test::repeat_join;

using CT = Statement::CreateTable;

// CT holds the table name, the columns, then two column lists. PRIMARY KEY puts a column in both
// lists, UNIQUE only in the first and NOT NULL only in the second. Repeating UNIQUE or NOT NULL on
// one column adds it once and is no error, whereas a repeated PRIMARY KEY is rejected in the
// Errors table.
TEST(ParseCreateTable, PlainKinds) {
  EXPECT_EQ(parse_ok("CREATE TABLE t (a, b)"), (Statement{CT{"t", {"a", "b"}, {}, {}}}));
  // IF NOT EXISTS sets no field on CT; it wraps the same CT in a different Statement alternative.
  // Keywords match in any case.
  EXPECT_EQ(parse_ok("create table if not exists t (a PRIMARY KEY)"),
            (Statement{Statement::CreateTableIfNotExists{CT{"t", {"a"}, {"a"}, {"a"}}}}));
  EXPECT_EQ(parse_ok("CREATE TABLE t (a, b UNIQUE UNIQUE, c NOT NULL NOT NULL, d UNIQUE NOT NULL)"),
            (Statement{CT{"t", {"a", "b", "c", "d"}, {"b", "d"}, {"c", "d"}}}));
  // Quoted names, names that are keywords, and names differing only in case.
  EXPECT_EQ(parse_ok("CREATE TABLE \"T\" ([unique], default, select, a, A)"),
            (Statement{CT{"T", {"unique", "default", "select", "a", "A"}, {}, {}}}));
}

// Any type name, DEFAULT or CHECK moves a definition to CreateTableWithConstraints. Its
// ColumnDefinition holds the name, the default value and two flags: PRIMARY KEY sets both flags
// and NOT NULL only the last, as the expected values below show.
TEST(ParseCreateTable, TypesDefaultsAndChecksSelectTheConstraintsKind) {
  Statement typed = parse_ok("CREATE TABLE t (a VARCHAR(10) NOT NULL)");
  // The VARCHAR(10) size is validated (see VARCHAR(0) in Errors) but leaves no trace in the
  // expected ColumnDefinition.
  EXPECT_EQ(typed, (Statement{Statement::CreateTableWithConstraints{
                       "t", {ColumnDefinition{"a", std::nullopt, false, true}}, {}, false}}));

  // A CHECK after a column's type and a CHECK written as its own list entry both land in checks,
  // in source order, and neither becomes a column. Here IF NOT EXISTS is a field of the statement,
  // unlike the wrapping used for plain CreateTable.
  Statement checks = parse_ok(
      "CREATE TABLE IF NOT EXISTS t (a INT CHECK (a > 0) PRIMARY KEY, b INT, CHECK (b < 5 OR b IS "
      "NULL))");
  const auto* rich = checks.get_if<Statement::CreateTableWithConstraints>();
  ASSERT_NE(rich, nullptr);
  EXPECT_TRUE(rich->if_not_exists);
  EXPECT_EQ(rich->columns, (std::vector<ColumnDefinition>{{"a", std::nullopt, true, true},
                                                          {"b", std::nullopt, false, false}}));
  // ASSERT stops the test before indexing checks if fewer than two were parsed.
  ASSERT_EQ(rich->checks.size(), 2u);
  EXPECT_EQ(describe(rich->checks[0]), "a Gt Int(0)");
  EXPECT_EQ(describe(rich->checks[1]), "Or(b Lt Int(5), b IsNull)");

  struct Default {
    const char* sql;
    Value value;
  };
  // These are the literal forms DEFAULT accepts: one pair of parentheses, a negative number, text,
  // a decimal, NULL, and DEFAULT placed between other constraints. Decimals are stored scaled by
  // one million, so 1.25 becomes 1250000.
  const Default defaults[] = {
      {"CREATE TABLE t (a DEFAULT (5))", Value::integer(5)},
      {"CREATE TABLE t (a DEFAULT -5)", Value::integer(-5)},
      {"CREATE TABLE t (a DEFAULT 'x')", Value::text("x")},
      {"CREATE TABLE t (a DEFAULT 1.25)", Value::decimal(1250000)},
      {"CREATE TABLE t (a DEFAULT NULL)", Value::null()},
      {"CREATE TABLE t (a INT NOT NULL DEFAULT ('z') UNIQUE)", Value::text("z")},
  };
  for (const auto& d : defaults) {
    Statement s = parse_ok(d.sql);
    const auto* c = s.get_if<Statement::CreateTableWithConstraints>();
    ASSERT_NE(c, nullptr) << d.sql;
    // at(0) throws rather than reading an empty column list, and the streamed SQL names the
    // failing case.
    EXPECT_EQ(c->columns.at(0).default_value, d.value) << d.sql;
  }

  // Multi-word type names, sizes and scales, a bare NULL after an untyped column, and an unknown
  // word used as a type (`a b`) all parse and all select the constraints kind. The Errors table
  // shows that NULL after a type (`a INT NULL`) is rejected.
  for (const char* sql : {"CREATE TABLE t (a DOUBLE PRECISION, b NATIONAL CHARACTER VARYING(20), "
                          "c DECIMAL(10, 2), d CHARACTER VARYING (1), e NATIONAL CHARACTER)",
                          "CREATE TABLE t (a NULL)", "CREATE TABLE t (a BLOB, b DECIMAL(3, 0))",
                          "CREATE TABLE t (a b)"}) {
    EXPECT_EQ(parse_ok(sql).kind(), StatementKind::CreateTableWithConstraints) << sql;
  }
}

// Each 64-term CHECK is 64 comparisons plus 63 ANDs, so the first two total 254 nodes. In the
// third CHECK, `a = 1` is node 255, its AND is node 256 and `a = 2` is node 257, so the error
// lands on that last comparison.
TEST(ParseCreateTable, ChecksShareTheStatementNodeBudget) {
  // Two CHECKs of 64 comparisons each (127 nodes) pass; a third term pushes past 256.
  std::string two = "CREATE TABLE t (a CHECK (" + repeat_join("a = 1", 64, " AND ") + "), CHECK (" +
                    repeat_join("a = 1", 64, " AND ") + "))";
  EXPECT_TRUE(parse_statement(two).has_value());
  std::string three = "CREATE TABLE t (a CHECK (" + repeat_join("a = 1", 64, " AND ") +
                      "), CHECK (" + repeat_join("a = 1", 64, " AND ") +
                      "), CHECK (a = 1 AND a = 2))";
  // three.size() - 7 is the start of `a = 2))`, the seven characters that end the statement.
  EXPECT_EQ(parse_error(three), syntax_error_at(three, three.size() - 7,
                                                "predicate complexity exceeds the 256-node limit"));
}

// A plain index has no name: ON follows INDEX directly, and CreateIndex holds the table, a single
// column and the UNIQUE flag. Quoted and bracketed names lose their delimiters.
TEST(ParseCreateIndex, OneColumnAndRetrievalForms) {
  EXPECT_EQ(parse_ok("CREATE INDEX ON t (a)"),
            (Statement{Statement::CreateIndex{"t", "a", false}}));
  EXPECT_EQ(parse_ok("create unique index on \"T\" ([b])"),
            (Statement{Statement::CreateIndex{"T", "b", true}}));

  // USING selects a retrieval index, which needs a name and a WITH list. Its definition carries
  // the name, table, id_column value and a kind-specific form, and the outer bool is IF NOT
  // EXISTS.
  Statement ft =
      parse_ok("CREATE INDEX docs ON t USING FULLTEXT (title, body) WITH (id_column = 'id')");
  EXPECT_EQ(ft,
            (Statement{Statement::CreateRetrievalIndex{
                {"docs", "t", "id", {RetrievalIndexKind::FullText{{"title", "body"}}}}, false}}));

  // Option names and the kind word match case-insensitively; the metric value does not, since the
  // Errors table rejects 'COSINE'. 4096 is the largest accepted dimensions value.
  Statement vec = parse_ok(
      "CREATE INDEX IF NOT EXISTS v ON t USING vector (emb) WITH (ID_COLUMN = 'id', "
      "Metric = 'squared_euclidean', DIMENSIONS = 4096)");
  EXPECT_EQ(vec, (Statement{Statement::CreateRetrievalIndex{
                     {"v",
                      "t",
                      "id",
                      {RetrievalIndexKind::Vector{"emb", VectorMetric::SquaredEuclidean, 4096}}},
                     true}}));
  // Options may come in any order, and dimensions = 1 is the smallest accepted value.
  Statement cosine = parse_ok(
      "CREATE INDEX v ON t USING Vector (emb) WITH (dimensions = 1, metric = 'cosine', id_column = "
      "'k')");
  EXPECT_EQ(std::get<RetrievalIndexKind::Vector>(
                cosine.get_if<Statement::CreateRetrievalIndex>()->definition.index.form),
            (RetrievalIndexKind::Vector{"emb", VectorMetric::Cosine, 1}));

  // Sixteen text columns is the most FULLTEXT accepts; seventeen fails in the Errors table.
  Statement sixteen = parse_ok(
      "CREATE INDEX d ON t USING FULLTEXT (c1, c2, c3, c4, c5, c6, c7, c8, c9, c10, c11, c12, c13, "
      "c14, c15, c16) WITH (id_column = 'id')");
  const auto& def = sixteen.get_if<Statement::CreateRetrievalIndex>()->definition;
  EXPECT_EQ(std::get<RetrievalIndexKind::FullText>(def.index.form).text_columns.size(), 16u);
}

// DropIndex carries an if-exists flag, while DROP TABLE IF EXISTS is a separate alternative. A
// trailing semicolon is accepted.
TEST(ParseDrop, Forms) {
  EXPECT_EQ(parse_ok("DROP TABLE t"), (Statement{Statement::DropTable{"t"}}));
  EXPECT_EQ(parse_ok("drop table if exists t;"), (Statement{Statement::DropTableIfExists{{"t"}}}));
  EXPECT_EQ(parse_ok("DROP INDEX i"), (Statement{Statement::DropIndex{"i", false}}));
  EXPECT_EQ(parse_ok("DROP INDEX IF EXISTS i"), (Statement{Statement::DropIndex{"i", true}}));
}

// Each case is the SQL, the byte offset the error points at, and the message. Most errors point at
// the offending token. The retrieval-index option and schema checks all report offset 13, the
// token after INDEX, whichever option caused them.
TEST(ParseDefinition, Errors) {
  const std::string kIdx = "CREATE INDEX ";  // Q, the token after INDEX, is at 13
  // The name is 257 bytes, one past the 256-byte limit in the schema-error message. It is used
  // both as an index name and as a vector column.
  const std::string long_name(257, 'n');
  // Table constraints are rejected at their first word, echoed in upper case (`unique` becomes
  // UNIQUE). Unknown retrieval options are echoed in lower case (`Colour` becomes colour). A
  // missing DEFAULT value reports the DEFAULT message, not end of statement, and DEFAULT allows
  // only one pair of parentheses. `a, a` is reported at the second a (offset 19); `a, A` is
  // accepted in PlainKinds. FULLTEXT without WITH fails at the end of the text.
  const test::SyntaxErrorCase cases[] = {
      {"CREATE VIEW v", 7, "expected TABLE or INDEX after CREATE, found Word(\"VIEW\")"},
      {"CREATE (", 7, "expected TABLE or INDEX after CREATE, found LParen"},
      {"CREATE", 6, "unexpected end of statement"},
      {"CREATE TABLE t (a, PRIMARY KEY (a))", 19, "unsupported table constraint `PRIMARY`"},
      {"CREATE TABLE t (a, unique (a))", 19, "unsupported table constraint `UNIQUE`"},
      {"CREATE TABLE t (Foreign KEY (a) REFERENCES u (b))", 16,
       "unsupported table constraint `FOREIGN`"},
      {"CREATE TABLE t (CONSTRAINT c CHECK (a > 0))", 16,
       "unsupported table constraint `CONSTRAINT`"},
      {"CREATE TABLE t (a, a)", 19, "duplicate column declaration `a`"},
      {"CREATE TABLE t (a PRIMARY KEY PRIMARY KEY)", 30, "duplicate PRIMARY KEY constraint"},
      {"CREATE TABLE t (a DEFAULT 1 DEFAULT 2)", 28, "duplicate DEFAULT constraint"},
      {"CREATE TABLE t (a INT NULL)", 22, "unsupported column constraint or type modifier `NULL`"},
      {"CREATE TABLE t (a NATIONAL CHAR)", 27,
       "unsupported column constraint or type modifier `CHAR`"},
      {"CREATE TABLE t (a INT REFERENCES u)", 22,
       "unsupported column constraint or type modifier `REFERENCES`"},
      {"CREATE TABLE t (a 'x')", 18, "expected `,` or `)`, found Str(\"x\")"},
      {"CREATE TABLE t (a \"x\")", 18, "expected `,` or `)`, found Ident(\"x\")"},
      {"CREATE TABLE t (a; b)", 17, "expected `,` or `)`, found Semicolon"},
      {"CREATE TABLE t (a VARCHAR(0))", 26, "type size expects a positive integer, found Int(0)"},
      {"CREATE TABLE t (a VARCHAR(x))", 26,
       "type size expects a positive integer, found Word(\"x\")"},
      {"CREATE TABLE t (a DECIMAL(10, -1))", 30,
       "type scale expects a non-negative integer, found Int(-1)"},
      {"CREATE TABLE t (a DECIMAL(10, 2, 3))", 31, "expected RParen, found Comma"},
      {"CREATE TABLE t (a DEFAULT TRUE)", 26,
       "DEFAULT supports only NULL, integer, decimal, and text literals"},
      {"CREATE TABLE t (a DEFAULT ((5)))", 27,
       "DEFAULT supports only NULL, integer, decimal, and text literals"},
      {"CREATE TABLE t (a DEFAULT", 25,
       "DEFAULT supports only NULL, integer, decimal, and text literals"},
      {"CREATE TABLE t (a DEFAULT (5 6)", 29, "expected RParen, found Int(6)"},
      {"CREATE TABLE t (a CHECK a > 0)", 24, "expected LParen, found Word(\"a\")"},
      {"CREATE TABLE t (a CHECK (a > b))", 29, "expected a value, found Word(\"b\")"},
      {"CREATE TABLE t ()", 16, "expected identifier, found RParen"},
      {"CREATE TABLE t (a", 17, "unexpected end of statement"},
      {"CREATE TABLE IF EXISTS t (a)", 16, "expected `not`, found Word(\"EXISTS\")"},
      {"CREATE UNIQUE INDEX i ON t (a)", 20, "expected `on`, found Word(\"i\")"},
      {"CREATE UNIQUE TABLE t (a)", 14, "expected `index`, found Word(\"TABLE\")"},
      {"CREATE INDEX ON t (a, b)", 20, "expected RParen, found Comma"},
      {kIdx + "d ON t USING FULLTEXT (a) WITH (id_column = 'id', metric = 'cosine')", 13,
       "FULLTEXT only accepts id_column"},
      {kIdx + "d ON t USING FULLTEXT (a)", 38, "unexpected end of statement"},
      {kIdx + "d ON t USING FULLTEXT (a) LIMIT", 39, "expected `with`, found Word(\"LIMIT\")"},
      {kIdx + "d ON t USING HASH (a) WITH (id_column = 'id')", 26,
       "expected FULLTEXT or VECTOR index kind"},
      {kIdx + "d ON t USING FULLTEXT (a b) WITH (id_column = 'id')", 38,
       "expected `,` or `)`, found Word(\"b\")"},
      {kIdx + "d ON t USING FULLTEXT (" + repeat_join("c", 17, ", ") + ") WITH (id_column = 'id')",
       84, "at most 16 retrieval columns"},
      {kIdx + "d ON t USING FULLTEXT (a) WITH (Colour = 'id')", 45,
       "unknown retrieval option `colour`"},
      {kIdx + "d ON t USING FULLTEXT (a) WITH (id_column = 'a', ID_Column = 'b')", 62,
       "duplicate retrieval option `id_column`"},
      {kIdx + "d ON t USING FULLTEXT (a) WITH (id_column = 'a' metric = 'b')", 61,
       "expected `,` or `)`, found Word(\"metric\")"},
      {kIdx + "d ON t USING FULLTEXT (a) WITH (id_column = id)", 57,
       "expected a value, found Word(\"id\")"},
      {kIdx + "d ON t USING FULLTEXT (a) WITH (id_column = 5)", 13,
       "id_column must be an explicit string option"},
      {kIdx + "IF NOT EXISTS d ON t USING FULLTEXT (a) WITH (metric = 'cosine')", 13,
       "id_column must be an explicit string option"},
      {kIdx +
           "v ON t USING VECTOR (a, b) WITH (id_column = 'id', metric = 'cosine', dimensions = 3)",
       13, "VECTOR requires exactly one column"},
      {kIdx + "v ON t USING VECTOR (a) WITH (id_column = 'id', metric = 'COSINE', dimensions = 3)",
       13, "metric must be 'cosine' or 'squared_euclidean'"},
      {kIdx + "v ON t USING VECTOR (a) WITH (id_column = 'id', dimensions = 3)", 13,
       "metric must be 'cosine' or 'squared_euclidean'"},
      {kIdx + "v ON t USING VECTOR (a) WITH (id_column = 'id', metric = 'cosine')", 13,
       "dimensions must be an integer in 1–4096"},
      {kIdx + "v ON t USING VECTOR (a) WITH (id_column = 'id', metric = 'cosine', dimensions = 0)",
       13, "dimensions must be an integer in 1–4096"},
      {kIdx +
           "v ON t USING VECTOR (a) WITH (id_column = 'id', metric = 'cosine', dimensions = 4097)",
       13, "dimensions must be an integer in 1–4096"},
      {kIdx + "v ON t USING VECTOR (a) WITH (id_column = 'id', metric = 'cosine', dimensions = -3)",
       13, "dimensions must be an integer in 1–4096"},
      {kIdx +
           "v ON t USING VECTOR (a) WITH (id_column = 'id', metric = 'cosine', dimensions = 3.0)",
       13, "dimensions must be an integer in 1–4096"},
      {kIdx + "v ON t USING VECTOR (a) WITH (id_column = '', metric = 'cosine', dimensions = 3)",
       13,
       "schema error: persistent retrieval identifiers must contain 1–256 non-control UTF-8 bytes"},
      {kIdx + long_name + " ON t USING FULLTEXT (a) WITH (id_column = 'id')", 13,
       "schema error: persistent retrieval identifiers must contain 1–256 non-control UTF-8 bytes"},
      {kIdx + "d ON t USING FULLTEXT (a) WITH (id_column = 'i\td')", 13,
       "schema error: persistent retrieval identifiers must contain 1–256 non-control UTF-8 bytes"},
      {kIdx + "d ON t USING FULLTEXT (a, b, a) WITH (id_column = 'id')", 13,
       "schema error: full-text indexes require 1–16 distinct text columns"},
      {kIdx + "v ON t USING VECTOR (" + long_name +
           ") WITH (id_column = 'id', metric = 'cosine', dimensions = 3)",
       13, "schema error: vector indexes require a column and dimensions in 1–4096"},
      {"DROP VIEW v", 5, "expected `table`, found Word(\"VIEW\")"},
      {"DROP TABLE IF t", 14, "expected `exists`, found Word(\"t\")"},
      {"DROP INDEX", 10, "unexpected end of statement"},
      {"DROP TABLE t, u", 12, "unexpected token Comma after the statement"},
  };
  // Runs every case, comparing parse_error with syntax_error_at at the given offset.
  test::expect_syntax_errors(cases);
}

}  // namespace
}  // namespace zq
