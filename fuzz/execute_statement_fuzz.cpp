// Fuzzes execute_statement: any statement that parses runs against a small in-memory database
// (two tables, unique and plain indexes, ended versions) to a result or an error value, never
// a crash or an internal fault, and leaves no transaction open that it did not begin.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/exec/execute_statement.h"
#include "db/open.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  auto statement = zq::parse_statement(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!statement) return 0;
  const bool begins = statement->kind() == zq::StatementKind::Begin;
  zq::Database db = sample();
  auto result = zq::execute_statement(db, std::move(*statement), nullptr);
  if (db.transaction.is_open() && !(begins && result)) __builtin_trap();
  return 0;
}
