/*
 * Checks validate_table_schema against one table description that each case edits. Schema starts
 * with columns a and b and no constraints, a case applies one change, and validate returns the
 * error text or "<ok>". The cases show the order in which rules are checked, the message each rule
 * gives, how CatalogLoad mode changes the error kind, and the level and node limits on CHECK trees
 * summed across all of a table's checks.
 */
#include "db/catalog/table_schema.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/query/parser.h"
#include "engine/query/statement.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;

Predicate where(const std::string& text) {
  auto statement = parse_statement("DELETE FROM t WHERE " + text);
  if (!statement) throw std::runtime_error(format_error(statement.error()));
  return statement->get_if<Statement::Delete>()->predicate;
}

// `depth` Ands nested on the left: the deepest leaf sits at level depth + 1.
Predicate nested_ands(int depth) {
  Predicate p = where("a = 1");
  for (int i = 0; i < depth; ++i) p = Predicate{Predicate::And{p, where("a = 1")}};
  return p;
}

struct Schema {
  // Two valid columns, so each case only has to introduce the problem it tests.
  std::vector<std::string> columns = {"a", "b"};
  std::vector<std::string> unique;
  std::vector<std::string> not_null;
  std::map<std::string, Value> defaults;
  std::vector<Predicate> checks;
};

std::string validate(const Schema& s, SchemaMode mode = SchemaMode::Definition) {
  return error_text(
      validate_table_schema("t", s.columns, s.unique, s.not_null, s.defaults, s.checks, mode));
}

std::string validate_checks(std::vector<Predicate> checks) {
  Schema s;
  s.checks = std::move(checks);
  return validate(s);
}

TEST(TableSchema, EachRuleNamesWhatItFound) {
  const std::string prefix = "schema error: invalid schema for table `t`: ";
  struct Case {
    void (*change)(Schema&);
    std::string expected;
  };
  // Column names are case-sensitive, so a and A can coexist. UNIQUE references are checked before
  // NOT NULL. Defaults are checked in map order, so b passes and q is reported. Qualified names
  // such as t.a are refused, and unknown columns are found inside nested OR and AND.
  const std::vector<Case> cases = {
      {[](Schema&) {}, "<ok>"},
      {[](Schema& s) { s.columns = {}; }, prefix + "at least one column is required"},
      {[](Schema& s) { s.columns.assign(65536, "x"); }, prefix + "too many columns (max 65535)"},
      {[](Schema& s) {
         s.columns = {"a", "b", "a"};
       },
       prefix + "duplicate column `a`"},
      {[](Schema& s) {
         s.columns = {"a", "A"};
       },
       "<ok>"},
      {[](Schema& s) {
         s.unique = {"b", "c"};
       },
       prefix + "UNIQUE/PRIMARY KEY references unknown column `c`"},
      {[](Schema& s) {
         s.unique = {"z"};
         s.not_null = {"y"};
       },
       prefix + "UNIQUE/PRIMARY KEY references unknown column `z`"},
      {[](Schema& s) { s.not_null = {"y"}; },
       prefix + "NOT NULL/PRIMARY KEY references unknown column `y`"},
      {[](Schema& s) {
         s.defaults = {{"q", Value::integer(1)}, {"b", Value::null()}};
       },
       prefix + "DEFAULT references unknown column `q`"},
      {[](Schema& s) { s.checks = {where("c > 1")}; },
       prefix + "CHECK references unknown column `c`"},
      {[](Schema& s) { s.checks = {where("t.a > 1")}; },
       prefix + "CHECK references unknown column `t.a`"},
      {[](Schema& s) { s.checks = {where("a > 1 OR (b = 2 AND z IS NULL)")}; },
       prefix + "CHECK references unknown column `z`"},
  };
  for (const Case& c : cases) {
    Schema s;
    c.change(s);
    EXPECT_EQ(validate(s), c.expected);
  }
  Schema none;
  none.columns.clear();
  // The same rule reported in CatalogLoad mode becomes data corruption rather than a schema error.
  EXPECT_EQ(validate(none, SchemaMode::CatalogLoad),
            "data corruption: invalid schema for table `t`: at least one column is required");
}

TEST(TableSchema, CheckTreesAreBoundedInLevelsAndInNodesAcrossChecks) {
  const std::string limit =
      "schema error: invalid schema for table `t`: CHECK expression exceeds the 32-level/256-node "
      "limit";
  EXPECT_EQ(validate_checks({nested_ands(31)}), "<ok>");  // deepest leaf at level 32
  EXPECT_EQ(validate_checks({nested_ands(32)}), limit);

  std::string list = "a IN (1";
  for (int i = 2; i <= 255; ++i) list += ", " + std::to_string(i);
  EXPECT_EQ(validate_checks({where(list + ")")}), "<ok>");  // 1 + 255 nodes
  // 256 listed values make 257 nodes, one more than the limit.
  EXPECT_EQ(validate_checks({where(list + ", 256)")}), limit);

  // Two checks of 129 nodes each: each alone passes, together they do not.
  std::string half = "a IN (1";
  for (int i = 2; i <= 128; ++i) half += ", " + std::to_string(i);
  half += ")";
  EXPECT_EQ(validate_checks({where(half)}), "<ok>");
  // 2 × 129 = 258 nodes, which exceeds the 256-node limit shared by all checks of a table.
  EXPECT_EQ(validate_checks({where(half), where(half)}), limit);
}

}  // namespace
}  // namespace zq
