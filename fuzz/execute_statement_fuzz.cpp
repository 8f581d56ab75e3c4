// Fuzzes execute_statement: any statement that parses runs against a small in-memory database
// (two tables, unique and plain indexes, ended versions) to a result or an error value, never
// a crash or an internal fault, and leaves no transaction open that it did not begin.
//
// A join also runs through execute_statement_text, the path that writes a projected join
// straight into its JSON text: its answer (the text, or the serialized QueryResult it falls back
// to), or its error, must be the serialized result of the general join, which a budget forces.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "db/exec/execute_statement.h"
#include "db/open/open.h"
#include "db/result/result_json.h"
#include "engine/query/parser.h"

namespace {

void run(zq::Database& db, std::string_view sql) {
  auto statement = zq::parse_statement(sql);
  if (!statement) __builtin_trap();
  if (!zq::execute_statement(db, std::move(*statement), nullptr)) __builtin_trap();
}

zq::Database sample() {
  zq::Database db = zq::open_memory();
  run(db, "CREATE TABLE t (id INT PRIMARY KEY, name TEXT NOT NULL, qty DEFAULT 1 CHECK (qty > 0))");
  run(db, "CREATE TABLE u (a, b)");
  run(db, "INSERT INTO t VALUES (1, 'one', 1)");
  run(db, "INSERT INTO t VALUES (2.5, 'a long enough text for the blob store', 2)");
  run(db, "INSERT INTO t (id, name) VALUES ('x', 'three')");
  run(db, "INSERT INTO u VALUES (NULL, 1)");
  run(db, "INSERT INTO u VALUES (1, 'b')");
  run(db, "DELETE FROM t WHERE id = 1");
  run(db, "CREATE INDEX ON u (a)");
  return db;
}

// The serialized answer of one run of `sql` (parsed before), or its error.
template <typename Run>
zq::Result<std::string> answer_of(std::string_view sql, Run run) {
  auto statement = zq::parse_statement(sql);
  if (!statement) __builtin_trap();
  return run(std::move(*statement));
}

void check_join_text(zq::Database& db, std::string_view sql) {
  const zq::Result<std::string> text = answer_of(sql, [&](zq::Statement statement) -> zq::Result<std::string> {
    ZQ_ASSIGN_OR_RETURN(auto answer, zq::execute_statement_text(db, std::move(statement)));
    if (auto* result = std::get_if<zq::QueryResult>(&answer)) {
      return zq::serialize_query_result(*result);
    }
    const zq::QueryText& written = std::get<zq::QueryText>(answer);
    return written.span.empty() ? written.text : std::string(written.span.data());
  });
  const zq::Result<std::string> general =
      answer_of(sql, [&](zq::Statement statement) -> zq::Result<std::string> {
        zq::QueryBudget budget(zq::QueryLimits{1000000, uint64_t{1} << 40, 1000000, std::nullopt});
        ZQ_ASSIGN_OR_RETURN(auto result, zq::execute_statement(db, std::move(statement), &budget));
        return zq::serialize_query_result(result);
      });
  if (text != general) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string_view sql(reinterpret_cast<const char*>(data), size);
  auto statement = zq::parse_statement(sql);
  if (!statement) return 0;
  const bool begins = statement->kind() == zq::StatementKind::Begin;
  const bool join = statement->kind() == zq::StatementKind::SelectJoin;
  zq::Database db = sample();
  auto result = zq::execute_statement(db, std::move(*statement), nullptr);
  if (db.transaction.is_open() && !(begins && result)) __builtin_trap();
  if (join) check_join_text(db, sql);
  return 0;
}
