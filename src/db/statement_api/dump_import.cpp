/*
 * Imports a SQL dump. The text is split into statements and each one is trimmed and translated. A
 * statement the translator marks Skip is reported with its reason; any other is parsed and
 * executed from the translated text. Every statement runs on its own, so a failure is recorded and
 * the loop continues.
 */
#include "db/statement_api/dump_import.h"

#include <string>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "db/exec/execute_statement.h"
#include "engine/query/parser.h"
#include "migrate/dump_splitter.h"
#include "migrate/dump_translator.h"

namespace zq {

namespace {

// "{first}: {preview of the statement}".
std::string report_entry(std::string_view first, std::string_view statement) {
  std::string entry(first);
  entry += ": ";
  entry += preview_statement(statement);
  return entry;
}

Status run_translated(Database& db, std::string_view sql) {
  ZQ_ASSIGN_OR_RETURN(Statement statement, parse_statement(sql));
  ZQ_TRY(execute_statement(db, std::move(statement), nullptr));
  return ok();
}

}  // namespace

SqlDumpReport import_sql_dump(Database& db, std::string_view dump) {
  SqlDumpReport report;
  // A handle that needs reopening stops the import before the dump is split, so nothing runs.
  if (Status usable = check_not_needing_reopen(db); !usable) {
    report.errors.push_back(format_error(usable.error()));
    return report;
  }
  tl::expected<std::vector<std::string>, std::string> statements = split_sql_dump(dump);
  if (!statements) {
    report.errors.push_back(std::move(statements.error()));
    return report;
  }
  for (const std::string& raw : *statements) {
    const std::string_view statement = trim_white_space(raw);
    // Blank pieces are neither counted nor reported.
    if (statement.empty()) continue;
    const DumpStatementOutcome outcome = translate_dump_statement(statement);
    if (outcome.kind == DumpStatementOutcome::Kind::Skip) {
      // For a skip, outcome.text is the reason shown before the statement's preview.
      report.skipped.push_back(report_entry(outcome.text, statement));
      continue;
    }
    const Status ran = run_translated(db, outcome.text);
    if (ran) {
      ++report.executed;
    } else {
      // Errors quote the statement as written in the dump, not its translated text.
      report.errors.push_back(report_entry(format_error(ran.error()), statement));
    }
  }
  return report;
}

}  // namespace zq
