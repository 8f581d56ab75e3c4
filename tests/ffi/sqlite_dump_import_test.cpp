// A real SQL dump: a database of a few thousand rows built by the sqlite3 command-line program
// (several tables, quotes, NULLs, negative and decimal numbers, an index, a unique index and a
// view) is dumped with its .dump command and imported through zq_import_sql. The report names
// exactly what was skipped, and every imported table holds the source's rows in the source's
// order, compared as the JSON of a SELECT that sqlite3 itself writes in this library's form.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ffi/ffi_fixture.h"

namespace zq_ffi_test {
namespace {

constexpr int kCustomers = 1500;
constexpr int kOrders = 3000;
constexpr int kLineItems = 500;
constexpr int kTags = 40;

// The decimal numbers are whole, or multiples of 1/64 below 8 in magnitude: sqlite3 3.40 writes
// REAL values with 20 significant digits, and only for these is every written digit exact
// (-146.75 comes out as -146.74999999999999999, which reads back as -146.749999, since decimal
// literals keep six fraction digits and drop the rest).
constexpr char kSource[] = R"sql(
CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, city TEXT, balance REAL,
                        visits INTEGER);
CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER NOT NULL REFERENCES customers (id),
                     amount REAL, note TEXT, quantity INTEGER);
CREATE TABLE "line items" ("order id" INTEGER, sku TEXT, [unit price] REAL);
CREATE TABLE tags (tag TEXT, weight INTEGER);
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 1500)
INSERT INTO customers SELECT i,
  CASE i % 5 WHEN 0 THEN 'O''Brien ' || i WHEN 1 THEN 'say "hi" #' || i
             WHEN 2 THEN 'Zoë 名前 ' || i WHEN 3 THEN 'semi;colon -- not a comment ' || i
             ELSE 'back\slash /* ' || i END,
  CASE WHEN i % 7 = 0 THEN NULL ELSE 'city ' || (i % 13) END,
  CASE WHEN i % 11 = 0 THEN NULL ELSE (i * 37 % 1023 - 511) / 64.0 END,
  CASE WHEN i % 3 = 0 THEN -i ELSE i * 1000003 END
FROM seq;
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 3000)
INSERT INTO orders SELECT i, 1 + (i * 7) % 1500,
  CASE WHEN i % 13 = 0 THEN NULL ELSE (i % 97) * 0.0625 - 3 END,
  CASE i % 4 WHEN 0 THEN NULL WHEN 1 THEN 'it''s urgent; call ''back''' WHEN 2 THEN ''
              ELSE '"quoted" note ' || i END,
  CASE WHEN i % 5 = 0 THEN -(i % 9) ELSE i % 9 END
FROM seq;
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 500)
INSERT INTO "line items" SELECT 1 + i % 3000, 'SKU-' || i || CASE WHEN i % 2 = 0 THEN '''x' ELSE '' END,
  CASE WHEN i % 17 = 0 THEN NULL ELSE (i % 41 - 20) * 25.0 END
FROM seq;
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < 38)
INSERT INTO tags SELECT CASE WHEN i % 6 = 0 THEN NULL ELSE 'tag ' || i END, (i - 20) * 1000 FROM seq;
INSERT INTO tags VALUES ('max', 9223372036854775807), ('min', -9223372036854775808);
CREATE INDEX orders_customer ON orders (customer_id);
CREATE UNIQUE INDEX customers_name ON customers (name);
CREATE VIEW big_orders AS SELECT id, customer_id, amount FROM orders WHERE amount > 100;
)sql";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SqliteDumpImport : public ScratchTest {
 protected:
  // Runs sqlite3 on the source database with `input` on its standard input; its output.
  std::string sqlite(const std::string& input) {
    const fs::path in = at("input.sql");
    const fs::path out = at("output.txt");
    {
      std::ofstream file(in, std::ios::binary | std::ios::trunc);
      file << input;
    }
    const std::string command = "sqlite3 -batch '" + at("source.db").string() + "' < '" +
                                in.string() + "' > '" + out.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return read_file(out);
  }

  // The JSON of SELECT * over a table, as sqlite3 writes it in this library's result form:
  // REAL values as strings with six fraction digits, rows in rowid order.
  std::string expected_rows(const std::string& table, const std::vector<std::string>& columns,
                            const std::vector<bool>& real) {
    std::string names, values;
    for (size_t i = 0; i < columns.size(); ++i) {
      names += (i ? "," : "") + std::string("\"") + columns[i] + "\"";
      const std::string quoted = "\"" + columns[i] + "\"";
      values += i ? ", " : "";
      values += real[i] ? "CASE WHEN " + quoted + " IS NULL THEN NULL ELSE printf('%.6f', " +
                              quoted + ") END"
                        : quoted;
    }
    std::string text = sqlite(
        "SELECT '{\"columns\":[" + names + "],\"rows\":' || coalesce(json_group_array(json_array(" +
        values + ")), '[]') || '}' FROM (SELECT * FROM \"" + table + "\" ORDER BY rowid);\n");
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
};

TEST_F(SqliteDumpImport, ImportsWithTheExpectedReportAndTheSourceRows) {
  sqlite(kSource);
  const std::string dump = sqlite(".dump\n");
  ASSERT_NE(dump.find("INSERT INTO \"line items\" VALUES("), std::string::npos) << dump.size();

  Db db(zq_open_memory());
  const std::string report = take(zq_import_sql(db, dump.c_str()));
  const int executed = 4 + kCustomers + kOrders + kLineItems + kTags;
  const std::string expected_report =
      R"j({"errors":[],"executed":)j" + std::to_string(executed) +
      R"j(,"skipped":["pragma not supported: PRAGMA foreign_keys=OFF",)j"
      R"j("transactions not supported: BEGIN TRANSACTION",)j"
      R"j("dump index skipped: CREATE INDEX orders_customer ON orders (customer_id)",)j"
      R"j("dump index skipped: CREATE UNIQUE INDEX customers_name ON customers (name)",)j"
      R"j("views not supported: CREATE VIEW big_orders AS SELECT id, customer_id, amount FRO...",)j"
      R"j("transactions not supported: COMMIT"]})j";
  EXPECT_EQ(report, expected_report);

  struct Table {
    std::string name;
    std::vector<std::string> columns;
    std::vector<bool> real;
    int rows;
  };
  const std::vector<Table> tables = {
      {"customers", {"id", "name", "city", "balance", "visits"}, {0, 0, 0, 1, 0}, kCustomers},
      {"orders", {"id", "customer_id", "amount", "note", "quantity"}, {0, 0, 1, 0, 0}, kOrders},
      {"line items", {"order id", "sku", "unit price"}, {0, 0, 1}, kLineItems},
      {"tags", {"tag", "weight"}, {0, 0}, kTags},
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(t.name);
    const std::string expected = expected_rows(t.name, t.columns, t.real);
    ASSERT_GT(expected.size(), static_cast<size_t>(t.rows));
    const std::string sql = "SELECT * FROM \"" + t.name + "\"";
    const std::string actual = take(zq_query(db, sql.c_str()));
    EXPECT_EQ(actual, expected) << last_error();
  }
}

}  // namespace
}  // namespace zq_ffi_test
