/*
 * Tests the dump import's stages against each other. split_sql_dump cuts a dump into statement
 * texts, and translate_dump_statement turns each text into a DumpStatementOutcome that either
 * carries SQL or a skip reason. preview_statement shortens a statement for display, and
 * match_keyword and read_leading_identifier are the word readers underneath. Most tests are tables
 * of input and expected output, compared in a loop that prints the input on failure. The last test
 * feeds a real dump file through splitting, translation and the engine's parser in that order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/unicode.h"
#include "engine/query/parser.h"
#include "migrate/dump_splitter.h"
#include "migrate/dump_translator.h"
#include "migrate/dump_words.h"

namespace zq {
namespace {

using Strings = std::vector<std::string>;

// On a split error the expectation fails with the error text and an empty list comes back, so the
// caller's comparison fails too but the remaining cases still run.
Strings split_ok(std::string_view dump) {
  auto r = split_sql_dump(dump);
  EXPECT_TRUE(r.has_value()) << dump << ": " << (r ? "" : r.error());
  return r ? *r : Strings{};
}

TEST(SplitSqlDump, StatementsQuotesAndComments) {
  struct Case {
    std::string dump;
    Strings statements;
  };
  const Case cases[] = {
      {"INSERT INTO t VALUES ('a;b'); INSERT INTO t VALUES ('it''s')",
       {"INSERT INTO t VALUES ('a;b')", " INSERT INTO t VALUES ('it''s')"}},
      {"SELECT 1; -- note; more\nSELECT 2", {"SELECT 1", "  SELECT 2"}},
      {"SELECT 1;;", {"SELECT 1", ""}},
      {"SELECT 1;  \n", {"SELECT 1"}},
      {"a /* x; */ b; c -- d", {"a   b", " c  "}},
      {"a /* x **/ b", {"a   b"}},
      {"a - b / c; \"x;\"\"y\" [p;]]q] `r;``s`", {"a - b / c", " \"x;\"\"y\" [p;]]q] `r;``s`"}},
      {"'--';'/*'", {"'--'", "'/*'"}},
      {"-- only a comment", {}},
      {"", {}},
      {"\xC3\xA9t\xC3\xA9; \xE5\x90\x8D", {"\xC3\xA9t\xC3\xA9", " \xE5\x90\x8D"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_ok(c.dump), c.statements) << c.dump;
}

TEST(SplitSqlDump, TriggerBodiesKeepTheirSemicolons) {
  struct Case {
    std::string dump;
    Strings statements;
  };
  // A trigger runs from CREATE to the END that closes its BEGIN, so neither the semicolons in its
  // body nor the END of a CASE inside it cut it, and a comment between CREATE and TEMPORARY still
  // counts as a blank.
  const Case cases[] = {
      {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = CASE WHEN 1 THEN 2 END; END; "
       "INSERT INTO t VALUES (1);",
       {"CREATE TRIGGER tr AFTER INSERT ON t BEGIN UPDATE t SET a = CASE WHEN 1 THEN 2 END; END",
        " INSERT INTO t VALUES (1)"}},
      {"create temp trigger x before delete on t begin select 1; select 'end;'; end;select 2",
       {"create temp trigger x before delete on t begin select 1; select 'end;'; end", "select 2"}},
      {"CREATE /* c */ TEMPORARY\nTRIGGER x BEGIN SELECT 1; END; SELECT 3",
       {"CREATE   TEMPORARY\nTRIGGER x BEGIN SELECT 1; END", " SELECT 3"}},
      // Only CREATE [TEMP|TEMPORARY] TRIGGER at the start makes a trigger.
      {"SELECT CREATE TRIGGER; BEGIN; END;", {"SELECT CREATE TRIGGER", " BEGIN", " END"}},
      {"CREATE TEMPX TRIGGER t; x", {"CREATE TEMPX TRIGGER t", " x"}},
      {"CREATE \"TRIGGER\" t; x", {"CREATE \"TRIGGER\" t", " x"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_ok(c.dump), c.statements) << c.dump;
}

TEST(SplitSqlDump, UnterminatedInputImportsNothing) {
  struct Case {
    const char* dump;
    const char* message;
  };
  const Case cases[] = {
      {"SELECT 1; /* open", "unterminated SQL comment; no statements imported"},
      {"/* a */ /* b", "unterminated SQL comment; no statements imported"},
      {"SELECT 1; SELECT 'abc", "unterminated SQL quote or trigger; no statements imported"},
      {"SELECT [abc", "unterminated SQL quote or trigger; no statements imported"},
      {"SELECT 1; CREATE TRIGGER tr;", "unterminated SQL quote or trigger; no statements imported"},
      {"CREATE TRIGGER tr BEGIN SELECT CASE WHEN 1 THEN 2 END;",
       "unterminated SQL quote or trigger; no statements imported"},
      {"CREATE TRIGGER tr BEGIN SELECT 1;",
       "unterminated SQL quote or trigger; no statements imported"},
  };
  for (const auto& c : cases) {
    auto r = split_sql_dump(c.dump);
    ASSERT_FALSE(r.has_value()) << c.dump;
    EXPECT_EQ(r.error(), c.message) << c.dump;
  }
  // A closed trigger at the very end is complete without a final ';'.
  EXPECT_EQ(split_ok("CREATE TRIGGER tr BEGIN SELECT CASE WHEN 1 THEN 2 END; END"),
            Strings{"CREATE TRIGGER tr BEGIN SELECT CASE WHEN 1 THEN 2 END; END"});
}

TEST(TranslateDumpStatement, SkipsAndPassThrough) {
  struct Case {
    const char* statement;
    DumpStatementOutcome outcome;
  };
  using O = DumpStatementOutcome;
  // Matching is on leading keywords, in any letter case. Bare END is a transaction end and is
  // skipped, but "END TRANSACTION" is passed on. "CREATE  VIEW" with two blanks is passed on,
  // while "create  trigger" with two blanks is still skipped.
  const Case cases[] = {
      {"PRAGMA foreign_keys=OFF", O::skip("pragma not supported")},
      {"BEGIN TRANSACTION", O::skip("transactions not supported")},
      {"commit", O::skip("transactions not supported")},
      {"ROLLBACK", O::skip("transactions not supported")},
      {"SAVEPOINT a", O::skip("transactions not supported")},
      {"RELEASE a", O::skip("transactions not supported")},
      {"END", O::skip("transactions not supported")},
      {"end", O::skip("transactions not supported")},
      {"END TRANSACTION", O::sql("END TRANSACTION")},
      {"CREATE TEMP TRIGGER tr AFTER INSERT ON t BEGIN SELECT 1; END",
       O::skip("triggers not supported")},
      {"create  trigger tr BEGIN SELECT 1; END", O::skip("triggers not supported")},
      {"CREATE VIEW v AS SELECT 1", O::skip("views not supported")},
      {"CREATE INDEX i ON t (a)", O::skip("dump index skipped")},
      {"create unique index i ON t (a)", O::skip("dump index skipped")},
      {"ALTER TABLE t ADD COLUMN b", O::skip("ALTER not supported")},
      {"ATTACH 'x' AS y", O::skip("ATTACH not supported")},
      {"DETACH y", O::skip("DETACH not supported")},
      {"ANALYZE", O::skip("ANALYZE not supported")},
      {"PRAGMATIC", O::skip("pragma not supported")},  // a plain prefix test
      {"INSERT INTO t VALUES (1)", O::sql("INSERT INTO t VALUES (1)")},
      {"CREATE  VIEW v AS SELECT 1", O::sql("CREATE  VIEW v AS SELECT 1")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(translate_dump_statement(c.statement), c.outcome) << c.statement;
}

TEST(TranslateDumpStatement, CreateTableKeepsNameAndColumns) {
  struct Case {
    const char* statement;
    const char* sql;  // nullptr: skipped as unparsable
  };
  // Only the table name and column names survive: types, column and table constraints, IF NOT
  // EXISTS and WITHOUT ROWID are dropped, and the head is rewritten as "CREATE TABLE". Quoted
  // names keep their quotes and doubled quote characters. The expected outputs also drop the
  // unquoted column key, a name starting with a digit and an empty entry. A qualified name, a
  // table made only of constraints, CREATE TABLE AS, an open parenthesis or quote, and an empty or
  // missing name are skipped.
  const Case cases[] = {
      {"CREATE TABLE IF NOT EXISTS [T] (id INTEGER PRIMARY KEY, name TEXT NOT NULL, UNIQUE (name)) "
       "WITHOUT ROWID",
       "CREATE TABLE [T] (id, name)"},
      {"CREATE TABLE t (key TEXT, value TEXT)", "CREATE TABLE t (value)"},
      {"CREATE TABLE t ([key] TEXT)", "CREATE TABLE t ([key])"},
      {"create table \"a \"\"b\"\"\" (`c,d` DECIMAL(10, 2) CHECK (x IN (1, 2)), 'e' DEFAULT ',(')",
       "CREATE TABLE \"a \"\"b\"\"\" (`c,d`, 'e')"},
      {"CREATE TABLE t(a,b,CONSTRAINT pk PRIMARY KEY (a), FOREIGN KEY (b) REFERENCES u(c), "
       "CHECK(a>0))",
       "CREATE TABLE t (a, b)"},
      {"CREATE TABLE \xC3\xA9t\xC3\xA9 (\xE5\x90\x8D TEXT, 5x, , _y)",
       "CREATE TABLE \xC3\xA9t\xC3\xA9 (\xE5\x90\x8D, _y)"},
      {"CREATE TABLE main.t (a)", nullptr},
      {"CREATE TABLE t (CONSTRAINT c CHECK (x > 0))", nullptr},
      {"CREATE TABLE t AS SELECT 1", nullptr},
      {"CREATE TABLE t (a, b", nullptr},
      {"CREATE TABLE IF t (a)", nullptr},
      {"CREATE TABLE (a)", nullptr},
      {"CREATE TABLE \"\" (a)", nullptr},
      {"CREATE TABLE t ('a", nullptr},
  };
  for (const auto& c : cases) {
    DumpStatementOutcome expected =
        c.sql ? DumpStatementOutcome::sql(c.sql)
              : DumpStatementOutcome::skip("could not parse CREATE TABLE");
    EXPECT_EQ(translate_dump_statement(c.statement), expected) << c.statement;
  }
  // Two blanks or a line break between CREATE and TABLE: passed on unchanged.
  for (const char* s : {"CREATE  TABLE t (a INT)", "CREATE\nTABLE t (a INT)"}) {
    EXPECT_EQ(translate_dump_statement(s), DumpStatementOutcome::sql(s));
  }
}

TEST(PreviewStatement, CollapsesBlanksAndCutsAt60Characters) {
  const std::string sixty(60, 'x');
  // Exactly 60 characters are shown whole; a 61st makes everything past the 60th become "...".
  EXPECT_EQ(preview_statement(sixty), sixty);
  EXPECT_EQ(preview_statement(sixty + "y"), sixty + "...");
  // Leading and trailing white space is dropped, and each inner run of it, the multibyte character
  // here included, becomes one blank.
  EXPECT_EQ(preview_statement("  SELECT\t\t1\n\r\nFROM \xC2\xA0 t  "), "SELECT 1 FROM t");
  // Characters, not bytes: 60 two-byte characters are shown whole.
  std::string accents;
  for (int i = 0; i < 60; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(preview_statement(accents), accents);
  EXPECT_EQ(preview_statement(accents + "\xC3\xA9"), accents + "...");
  // A blank is a character of the preview too.
  EXPECT_EQ(preview_statement(std::string(59, 'a') + "   b"), std::string(59, 'a') + " ...");
  EXPECT_EQ(preview_statement(""), "");
}

TEST(DumpWords, MatchKeywordAndLeadingIdentifier) {
  // match_keyword skips leading blanks, compares in any letter case and returns the rest after the
  // keyword, blanks kept. It refuses when the next byte is a letter, an underscore or a non-ASCII
  // byte, or when the text is shorter than the keyword.
  EXPECT_EQ(match_keyword("  create TABLE", "CREATE"), std::optional<std::string_view>(" TABLE"));
  EXPECT_EQ(match_keyword("CREATE", "CREATE"), std::optional<std::string_view>(""));
  EXPECT_EQ(match_keyword("CREATE(", "CREATE"), std::optional<std::string_view>("("));
  EXPECT_FALSE(match_keyword("CREATED", "CREATE"));
  EXPECT_FALSE(match_keyword("CREATE_", "CREATE"));
  EXPECT_FALSE(match_keyword("CREATE\xC3\xA9", "CREATE"));
  EXPECT_FALSE(match_keyword("CREAT", "CREATE"));

  struct Case {
    const char* text;
    std::optional<LeadingIdentifier> id;
  };
  // end is the byte offset just past the identifier in the whole text, leading blanks counted: "
  // abc def" gives 2 + 3 = 5, and "_1" followed by one two-byte character gives 4. An empty quoted
  // name, an unclosed quote, a leading digit, blanks only or a parenthesis each yield nothing.
  const Case cases[] = {
      {"  abc def", LeadingIdentifier{"abc", false, 5}},
      {"\"a \"\"b\"\"\" x", LeadingIdentifier{"\"a \"\"b\"\"\"", true, 9}},
      {"[x]]y] z", LeadingIdentifier{"[x]]y]", true, 6}},
      {"'q'", LeadingIdentifier{"'q'", true, 3}},
      {"_1\xC3\xA9", LeadingIdentifier{"_1\xC3\xA9", false, 4}},
      {"1abc", std::nullopt},
      {"\"\" x", std::nullopt},
      {"`abc", std::nullopt},
      {"   ", std::nullopt},
      {"(a)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto id = read_leading_identifier(c.text);
    ASSERT_EQ(id.has_value(), c.id.has_value()) << c.text;
    if (!id) continue;
    EXPECT_EQ(id->text, c.id->text) << c.text;
    EXPECT_EQ(id->quoted, c.id->quoted) << c.text;
    EXPECT_EQ(id->end, c.id->end) << c.text;
  }
}

// Reads a fixture as raw bytes from the directory named by ZQ_SOURCE_DIR, or from the current
// directory when that is unset. A missing file fails the expectation and yields an empty string,
// which later checks then reject.
std::string read_fixture(const std::string& name) {
  const char* root = std::getenv("ZQ_SOURCE_DIR");
  std::string path = std::string(root ? root : ".") + "/tests/migrate/fixtures/" + name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A dump written by `sqlite3 .dump` (tests/migrate/fixtures/sqlite_dump_source.sql shows the
// database): every statement is split where it should be, each gets the expected outcome, and
// the translated table definitions parse in the engine's dialect.
TEST(SqlDumpImport, RealDumpSplitsAndTranslates) {
  auto statements = split_sql_dump(read_fixture("sqlite_dump.sql"));
  ASSERT_TRUE(statements.has_value()) << statements.error();
  struct Expected {
    DumpStatementOutcome outcome;
    bool parses;
  };
  using O = DumpStatementOutcome;
  // One entry per non-blank statement, in file order. parses says whether the engine's parser must
  // accept the translated SQL, and it is checked only for outcomes that carry SQL.
  const Expected expected[] = {
      {O::skip("pragma not supported"), false},
      {O::skip("transactions not supported"), false},
      {O::sql("CREATE TABLE people (id, name, note, score, photo)"), true},
      {O::sql("INSERT INTO people VALUES(1,'O''Brien','semi;colon',1.5,X'00ff10')"), false},
      {O::sql("INSERT INTO people VALUES(2,'Zo\xC3\xAB \xE5\x90\x8D\xE5\x89\x8D',replace('line "
              "one\\nline "
              "two -- not a comment /* nor this */','\\n',char(10)),-2.25,NULL)"),
       false},
      {O::sql("INSERT INTO people VALUES(3,'plain','n/a',NULL,NULL)"), true},
      {O::sql("INSERT INTO people VALUES(4,'after trigger',NULL,0.5,X'')"), false},
      {O::sql("CREATE TABLE \"odd \"\"name\"\"\" (\"key\", [value], `x;y`)"), true},
      {O::sql("INSERT INTO \"odd \"\"name\"\"\" VALUES('k1','it''s',7)"), true},
      {O::sql("INSERT INTO \"odd \"\"name\"\"\" VALUES('k2',NULL,-8)"), true},
      {O::sql("CREATE TABLE log (id, msg, at)"), true},
      {O::sql("INSERT INTO log VALUES(1,'positive; ok',1797264258)"), true},
      {O::sql("DELETE FROM sqlite_sequence"), false},
      {O::sql("INSERT INTO sqlite_sequence VALUES('log',1)"), true},
      {O::skip("dump index skipped"), false},
      {O::skip("dump index skipped"), false},
      {O::skip("views not supported"), false},
      {O::skip("triggers not supported"), false},
      {O::skip("transactions not supported"), false},
  };
  size_t next = 0;
  for (const std::string& raw : *statements) {
    // Pieces are trimmed before translation, and blank ones are not matched to any expected entry.
    std::string_view s = trim_white_space(raw);
    if (s.empty()) continue;
    // Checked before indexing, so extra statements fail the test instead of reading past the
    // table.
    ASSERT_LT(next, std::size(expected)) << s;
    const Expected& e = expected[next++];
    DumpStatementOutcome outcome = translate_dump_statement(s);
    EXPECT_EQ(outcome, e.outcome) << s;
    if (outcome.kind == DumpStatementOutcome::Kind::Sql) {
      EXPECT_EQ(parse_statement(outcome.text).has_value(), e.parses) << outcome.text;
    }
  }
  // Fewer statements than entries fails too, so each expected outcome must be reached.
  EXPECT_EQ(next, std::size(expected));
  // The trigger body stayed whole, with its inner semicolons.
  EXPECT_NE(std::find_if(statements->begin(), statements->end(),
                         [](const std::string& s) {
                           return s.find("'positive; ok' ELSE 'other' END);\nEND") !=
                                  std::string::npos;
                         }),
            statements->end());
  // The index counts raw pieces, blank ones included; the preview shows the split left the
  // definition untranslated, types and all.
  EXPECT_EQ(preview_statement((*statements)[2]),
            "CREATE TABLE people (id INTEGER PRIMARY KEY, name TEXT NOT N...");
}

}  // namespace
}  // namespace zq
