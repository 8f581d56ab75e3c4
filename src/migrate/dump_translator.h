// translate_dump_statement and preview_statement: what the dump import does with each statement
// of a SQL text dump, and the one-line excerpt that names a statement in the import report.
//
// The import keeps only what the engine's dialect can hold: pragmas, transactions, triggers,
// views, indexes and schema changes are skipped with a reason; CREATE TABLE is reduced to the
// table name and the column names; everything else is passed to the parser with its decimal
// literals of more than six fraction digits rounded to six (migrate/dump_numbers.h). Plain text
// work: nothing is parsed into a Statement and nothing touches a database.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zq {

struct DumpStatementOutcome {
  enum class Kind : uint8_t { Sql, Skip };
  Kind kind = Kind::Sql;
  std::string text;  // Sql: the statement to parse and run; Skip: the reason

  static DumpStatementOutcome sql(std::string text) { return {Kind::Sql, std::move(text)}; }
  static DumpStatementOutcome skip(std::string reason) { return {Kind::Skip, std::move(reason)}; }
  bool operator==(const DumpStatementOutcome&) const = default;
};

// REQUIRES: `statement` is trimmed and not empty.
DumpStatementOutcome translate_dump_statement(std::string_view statement);

// Runs of white space collapsed to one blank, ends trimmed; when longer than 60 characters, the
// first 60 followed by "...". Reads no further into the statement than it needs.
std::string preview_statement(std::string_view statement);

}  // namespace zq
