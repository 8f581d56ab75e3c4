// Side-by-side workloads: ZanQuill through its C interface (the zq_ exports of the shared
// library) and SQLite through its C API, on the same data, in the same process and run.
//
// Both sides hand every result row to the caller: SQLite rows are read column by column with
// sqlite3_column_*, ZanQuill rows arrive as its JSON text. Each query workload runs a few times
// and the median is reported; the table shows both times and their ratio (ZanQuill / SQLite,
// below 1.0 means ZanQuill is faster), with the row counts each side returned.
//
//   zq_versus_sqlite [--rows N] [--joined N] [--lookups N] [--ranges N] [--autocommit N]
//                    [--autocommit-unlogged N] [--dump-rows N] [--documents N] [--repeat N]
//                    [--only NAME,...] [--dir PATH]
//
// --only runs just the named workloads: insert, lookup, range, scan, count, group, order, join
// (these share the in-memory tables, which are always loaded), autocommit, autocommit_unlogged,
// dump, fulltext and vector (ranked top-10 retrieval over --documents rows with an index built
// per request, versus_sqlite/retrieval_workloads.h; there the peer column is SQLite's full-text
// extension or a plain distance loop), named_fulltext and named_vector (the same searches
// through a persistent retrieval index built before the timing), and indexwrite (writes and
// CREATE INDEX on a table with a persistent full-text index,
// versus_sqlite/indexed_write_workloads.h).
// autocommit gives two rows, a logged ZanQuill workspace against SQLite in WAL mode and against
// its rollback journal, both with synchronous=FULL. autocommit_unlogged gives one row,
// --autocommit-unlogged inserts into a table keyed by INTEGER PRIMARY KEY on a workspace without
// the commit log (each rewrites the manifest, the key's column index included, unflushed)
// against SQLite's rollback journal with synchronous=OFF. Both sides keep
// their files in --dir (on tmpfs, a flush costs nothing, which shows the work besides flushing).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "zanquill.h"
#include "versus_sqlite/indexed_write_workloads.h"
#include "versus_sqlite/retrieval_workloads.h"
#include "versus_sqlite/workload_data.h"

namespace fs = std::filesystem;
using bench::Options;
using bench::RowGenerator;

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "zq_versus_sqlite: %s\n", what.c_str());
  std::exit(1);
}

// ---- ZanQuill side ---------------------------------------------------------------------------

void zq_check(bool ok, const char* what) {
  if (!ok) {
    const char* reason = zq_last_error();
    die(std::string(what) + ": " + (reason != nullptr ? reason : "(no message)"));
  }
}

// Runs one statement and returns the JSON text's length (the caller gets every row).
size_t zq_run(ZqDatabase* db, const std::string& sql) {
  char* json = zq_query(db, sql.c_str());
  zq_check(json != nullptr, sql.c_str());
  const size_t length = std::strlen(json);
  zq_string_free(json);
  return length;
}

// Counts the rows of a {"columns":[...],"rows":[[...],...]} text: the arrays that open at depth
// two inside "rows". Strings are skipped, so brackets inside texts do not count.
uint64_t count_json_rows(const char* json) {
  const char* rows = std::strstr(json, "\"rows\":[");
  if (rows == nullptr) return 0;
  uint64_t count = 0;
  int depth = 0;
  bool in_string = false;
  for (const char* p = rows + 7; *p != '\0'; ++p) {
    const char c = *p;
    if (in_string) {
      if (c == '\\') {
        ++p;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[') {
      if (++depth == 2) ++count;
    } else if (c == ']') {
      if (--depth == 0) break;
    }
  }
  return count;
}

// A prepared ZanQuill statement run with JSON parameters; returns the rows of the result.
struct ZqPrepared {
  ZqStatement* stmt = nullptr;
  ZqDatabase* db = nullptr;
  ZqPrepared(ZqDatabase* database, const char* sql) : db(database) {
    stmt = zq_prepare(db, sql);
    zq_check(stmt != nullptr, sql);
  }
  ~ZqPrepared() { zq_stmt_close(stmt); }
  ZqPrepared(const ZqPrepared&) = delete;
  ZqPrepared& operator=(const ZqPrepared&) = delete;

  uint64_t run(const char* params, bool count_rows) {
    char* json = zq_stmt_execute(stmt, db, params);
    zq_check(json != nullptr, params);
    const uint64_t rows = count_rows ? count_json_rows(json) : 0;
    zq_string_free(json);
    return rows;
  }
};

uint64_t zq_rows_of(ZqDatabase* db, const std::string& sql) {
  char* json = zq_query(db, sql.c_str());
  zq_check(json != nullptr, sql.c_str());
  const uint64_t rows = count_json_rows(json);
  zq_string_free(json);
  return rows;
}

// The single number a COUNT(*) query returns.
uint64_t zq_count(ZqDatabase* db, const std::string& sql) {
  char* json = zq_query(db, sql.c_str());
  zq_check(json != nullptr, sql.c_str());
  const char* rows = std::strstr(json, "\"rows\":[[");
  const uint64_t count = rows != nullptr ? std::strtoull(rows + 9, nullptr, 10) : 0;
  zq_string_free(json);
  return count;
}

// ---- SQLite side -----------------------------------------------------------------------------

void sq_check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    die(std::string(what) + ": " + sqlite3_errmsg(db));
  }
}

void sq_exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : "(no message)";
    sqlite3_free(message);
    die(sql + ": " + text);
  }
}

// Reads every column of every row the statement yields, as a host program would, and returns
// the number of rows. The statement is reset afterwards, its bindings kept.
uint64_t sq_drain(sqlite3* db, sqlite3_stmt* stmt, uint64_t& sink) {
  uint64_t rows = 0;
  int rc;
  const int columns = sqlite3_column_count(stmt);
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    ++rows;
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER:
          sink += static_cast<uint64_t>(sqlite3_column_int64(stmt, c));
          break;
        case SQLITE_FLOAT:
          sink += static_cast<uint64_t>(sqlite3_column_double(stmt, c));
          break;
        case SQLITE_TEXT: {
          const unsigned char* text = sqlite3_column_text(stmt, c);
          sink += static_cast<uint64_t>(sqlite3_column_bytes(stmt, c)) + (text ? text[0] : 0);
          break;
        }
        case SQLITE_BLOB:
          sink += static_cast<uint64_t>(sqlite3_column_bytes(stmt, c));
          break;
        default:
          break;
      }
    }
  }
  sq_check(rc, db, "sqlite3_step");
  sqlite3_reset(stmt);
  return rows;
}

struct SqPrepared {
  sqlite3_stmt* stmt = nullptr;
  sqlite3* db = nullptr;
  SqPrepared(sqlite3* database, const char* sql) : db(database) {
    sq_check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), db, sql);
  }
  ~SqPrepared() { sqlite3_finalize(stmt); }
  SqPrepared(const SqPrepared&) = delete;
  SqPrepared& operator=(const SqPrepared&) = delete;
};

uint64_t sq_rows_of(sqlite3* db, const std::string& sql, uint64_t& sink) {
  SqPrepared p(db, sql.c_str());
  return sq_drain(db, p.stmt, sink);
}

uint64_t sq_count(sqlite3* db, const std::string& sql) {
  SqPrepared p(db, sql.c_str());
  sq_check(sqlite3_step(p.stmt), db, sql.c_str());
  return static_cast<uint64_t>(sqlite3_column_int64(p.stmt, 0));
}

// Inserts the generator's first `rows` rows into t in one transaction, through one prepared
// statement.
void sq_insert_t_rows(sqlite3* db, uint64_t rows, uint64_t joined) {
  sq_exec(db, "BEGIN");
  {
    SqPrepared insert(db, "INSERT INTO t VALUES (?, ?, ?, ?, ?)");
    RowGenerator generator(joined);
    for (uint64_t i = 0; i < rows; ++i) {
      const bench::TRow r = generator.next(i);
      sqlite3_bind_int64(insert.stmt, 1, r.id);
      sqlite3_bind_int64(insert.stmt, 2, r.grp);
      sqlite3_bind_int64(insert.stmt, 3, r.u_id);
      sqlite3_bind_int64(insert.stmt, 4, r.amount);
      sqlite3_bind_text(insert.stmt, 5, r.name.c_str(), static_cast<int>(r.name.size()),
                        SQLITE_TRANSIENT);
      sq_check(sqlite3_step(insert.stmt), db, "INSERT");
      sqlite3_reset(insert.stmt);
    }
  }
  sq_exec(db, "COMMIT");
}

// ---- timing ----------------------------------------------------------------------------------

double seconds_of(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(end - start).count();
}

double median_seconds(int repeat, const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < repeat; ++i) times.push_back(seconds_of(body));
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

struct Row {
  std::string workload;
  double zq_seconds = 0;
  double sq_seconds = 0;
  uint64_t zq_rows = 0;
  uint64_t sq_rows = 0;
};

std::string format_time(double seconds) {
  char buffer[32];
  if (seconds >= 1.0) {
    std::snprintf(buffer, sizeof buffer, "%.2f s", seconds);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f ms", seconds * 1e3);
  }
  return buffer;
}

void print_row(const Row& row) {
  std::printf("| %-62s | %10s | %10s | %7.2f | %9" PRIu64 " | %9" PRIu64 " |\n",
              row.workload.c_str(), format_time(row.zq_seconds).c_str(),
              format_time(row.sq_seconds).c_str(), row.zq_seconds / row.sq_seconds, row.zq_rows,
              row.sq_rows);
  std::fflush(stdout);
}

// ---- the two in-memory databases -------------------------------------------------------------

// t(id, grp, u_id, amount, name) with a unique index on id; u(id, label) with a unique index
// on id. Same rows on both sides, from the same generator.
struct Databases {
  ZqDatabase* zq = nullptr;
  sqlite3* sq = nullptr;
};

const char* kCreateT = "CREATE TABLE t (id, grp, u_id, amount, name)";
const char* kCreateTSqlite =
    "CREATE TABLE t (id INTEGER, grp INTEGER, u_id INTEGER, amount INTEGER, name TEXT)";

Row bulk_insert(Databases& dbs, const Options& options) {
  Row row{"bulk insert " + bench::count_label(options.rows) + " rows, one transaction"};
  // ZanQuill: one explicit transaction, the prepared INSERT run once per row with its
  // parameters as a JSON array (the host builds that text, so building it is timed).
  row.zq_seconds = seconds_of([&] {
    zq_check(zq_begin_transaction(dbs.zq) != 0, "BEGIN");
    ZqPrepared insert(dbs.zq, "INSERT INTO t VALUES (?, ?, ?, ?, ?)");
    RowGenerator generator(options.joined);
    std::string params;
    for (uint64_t i = 0; i < options.rows; ++i) {
      generator.next_t_row(i, params);
      insert.run(params.c_str(), false);
    }
    zq_check(zq_commit_transaction(dbs.zq) != 0, "COMMIT");
  });
  row.sq_seconds = seconds_of([&] { sq_insert_t_rows(dbs.sq, options.rows, options.joined); });
  row.zq_rows = zq_count(dbs.zq, "SELECT COUNT(*) FROM t");
  row.sq_rows = sq_count(dbs.sq, "SELECT COUNT(*) FROM t");
  return row;
}

void load_joined_table(Databases& dbs, const Options& options) {
  zq_run(dbs.zq, "CREATE TABLE u (id, label)");
  zq_run(dbs.zq, "CREATE UNIQUE INDEX ON u (id)");
  sq_exec(dbs.sq, "CREATE TABLE u (id INTEGER, label TEXT)");
  sq_exec(dbs.sq, "CREATE UNIQUE INDEX u_id ON u (id)");
  zq_check(zq_begin_transaction(dbs.zq) != 0, "BEGIN");
  sq_exec(dbs.sq, "BEGIN");
  {
    ZqPrepared zq_insert(dbs.zq, "INSERT INTO u VALUES (?, ?)");
    SqPrepared sq_insert(dbs.sq, "INSERT INTO u VALUES (?, ?)");
    std::string params;
    for (uint64_t i = 0; i < options.joined; ++i) {
      const std::string label = "label " + std::to_string(i);
      params = bench::json_params(static_cast<int64_t>(i), label.c_str());
      zq_insert.run(params.c_str(), false);
      sqlite3_bind_int64(sq_insert.stmt, 1, static_cast<int64_t>(i));
      sqlite3_bind_text(sq_insert.stmt, 2, label.c_str(), -1, SQLITE_TRANSIENT);
      sq_check(sqlite3_step(sq_insert.stmt), dbs.sq, "INSERT u");
      sqlite3_reset(sq_insert.stmt);
    }
  }
  zq_check(zq_commit_transaction(dbs.zq) != 0, "COMMIT");
  sq_exec(dbs.sq, "COMMIT");
}

// A query workload: the same SQL text on both sides, every row read.
Row query_workload(Databases& dbs, const Options& options, std::string name,
                   const std::string& sql) {
  Row row{std::move(name)};
  row.zq_seconds = median_seconds(options.repeat, [&] { zq_run(dbs.zq, sql); });
  uint64_t sink = 0;
  row.sq_seconds = median_seconds(options.repeat, [&] { sq_rows_of(dbs.sq, sql, sink); });
  row.zq_rows = zq_rows_of(dbs.zq, sql);
  row.sq_rows = sq_rows_of(dbs.sq, sql, sink);
  return row;
}

// The integer parameters of one run of a prepared query: one or two of them.
struct Keys {
  int64_t values[2];
  int count;
};

// A prepared query run `runs` times on both sides with the parameters keys(i); every row read.
Row prepared_queries(Databases& dbs, const Options& options, std::string name, const char* sql,
                     uint64_t runs, const std::function<Keys(uint64_t)>& keys) {
  Row row{std::move(name)};
  row.zq_seconds = median_seconds(options.repeat, [&] {
    ZqPrepared query(dbs.zq, sql);
    std::string params;
    uint64_t rows = 0;
    for (uint64_t i = 0; i < runs; ++i) {
      const Keys k = keys(i);
      params = k.count == 1 ? bench::json_params(k.values[0])
                            : bench::json_params(k.values[0], k.values[1]);
      rows += query.run(params.c_str(), true);
    }
    row.zq_rows = rows;
  });
  uint64_t sink = 0;
  row.sq_seconds = median_seconds(options.repeat, [&] {
    SqPrepared query(dbs.sq, sql);
    uint64_t rows = 0;
    for (uint64_t i = 0; i < runs; ++i) {
      const Keys k = keys(i);
      for (int p = 0; p < k.count; ++p) sqlite3_bind_int64(query.stmt, p + 1, k.values[p]);
      rows += sq_drain(dbs.sq, query.stmt, sink);
    }
    row.sq_rows = rows;
  });
  return row;
}

Row point_lookups(Databases& dbs, const Options& options) {
  return prepared_queries(
      dbs, options, bench::count_label(options.lookups) + " point lookups by indexed id",
      "SELECT * FROM t WHERE id = ?", options.lookups, [&](uint64_t i) {
        return Keys{{static_cast<int64_t>(bench::spread(i, options.rows)), 0}, 1};
      });
}

Row range_scans(Databases& dbs, const Options& options) {
  const uint64_t last_start = options.rows > 100 ? options.rows - 100 : 0;
  return prepared_queries(
      dbs, options, bench::count_label(options.ranges) + " range scans of 100 rows by indexed id",
      "SELECT * FROM t WHERE id >= ? AND id < ?", options.ranges, [&](uint64_t i) {
        const auto start = static_cast<int64_t>(bench::spread(i, last_start + 1));
        return Keys{{start, start + 100}, 2};
      });
}

// ---- on-disk and dump workloads --------------------------------------------------------------

// SQLite's two durable journal modes, each with synchronous=FULL, and the rollback journal with
// synchronous=OFF. WAL appends every commit to one log and flushes once; the rollback journal
// (DELETE) orders its writes as a logged ZanQuill workspace does: journal durable, database file
// written and flushed, journal removed. Without flushes (OFF) it is the peer of an unlogged
// workspace, which publishes each autocommit without a flush.
enum class SqliteJournal { Wal, Rollback, RollbackUnflushed };

// The table an autocommit workload fills with one (i, "entry i") row per INSERT, and the
// statements that make, fill and read it on each side.
struct AutocommitTable {
  const char* zq_create;
  const char* sq_create;
  const char* insert;
  const char* select_all;
};

// The durable rows' table has no constraint.
const AutocommitTable kLogTable{"CREATE TABLE log (id, note)",
                                "CREATE TABLE log (id INTEGER, note TEXT)",
                                "INSERT INTO log VALUES (?, ?)", "SELECT * FROM log"};

// The unlogged row's table is keyed: on ZanQuill the key is a unique column with a column index,
// which an unlogged workspace writes out whole with the manifest on every autocommit.
const AutocommitTable kKeyedTable{"CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT)",
                                  "CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT)",
                                  "INSERT INTO t VALUES (?, ?)", "SELECT * FROM t"};

// Times `inserts` autocommitted single-row INSERTs into a fresh ZanQuill workspace under `dir`,
// with the commit log on or (`logged` false) without it, as zq_open_dev leaves it.
double zq_autocommit_seconds(uint64_t inserts, const fs::path& dir, bool logged,
                             const AutocommitTable& table, uint64_t& rows) {
  const fs::path zq_dir = dir / "zq_workspace";
  fs::remove_all(zq_dir);
  ZqDatabase* zq = zq_open_dev(zq_dir.c_str());
  zq_check(zq != nullptr, "zq_open_dev");
  if (logged) {
    // Default byte limits; room for 65536 commits (the default keeps 4096).
    zq_check(zq_enable_commit_log(zq, 0, 0, 65536) != 0, "zq_enable_commit_log");
  }
  zq_run(zq, table.zq_create);
  const double seconds = seconds_of([&] {
    ZqPrepared insert(zq, table.insert);
    std::string params;
    for (uint64_t i = 0; i < inserts; ++i) {
      params = bench::json_params(static_cast<int64_t>(i), ("entry " + std::to_string(i)).c_str());
      insert.run(params.c_str(), false);
    }
  });
  rows = zq_rows_of(zq, table.select_all);
  zq_close(zq);
  fs::remove_all(zq_dir);
  return seconds;
}

// The same on a fresh SQLite file under `dir` in the given journal mode.
double sq_autocommit_seconds(uint64_t inserts, const fs::path& dir, SqliteJournal journal,
                             const AutocommitTable& table, uint64_t& rows) {
  const fs::path sq_file =
      dir / (journal == SqliteJournal::Wal        ? "sqlite_wal.db"
             : journal == SqliteJournal::Rollback ? "sqlite_rollback.db"
                                                  : "sqlite_rollback_unflushed.db");
  const auto remove_files = [&] {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      fs::remove(sq_file.string() + suffix);
    }
  };
  remove_files();
  sqlite3* sq = nullptr;
  sq_check(sqlite3_open(sq_file.c_str(), &sq), sq, "sqlite3_open");
  sq_exec(sq, journal == SqliteJournal::Wal ? "PRAGMA journal_mode=WAL"
                                            : "PRAGMA journal_mode=DELETE");
  sq_exec(sq, journal == SqliteJournal::RollbackUnflushed ? "PRAGMA synchronous=OFF"
                                                          : "PRAGMA synchronous=FULL");
  sq_exec(sq, table.sq_create);
  const double seconds = seconds_of([&] {
    SqPrepared insert(sq, table.insert);
    for (uint64_t i = 0; i < inserts; ++i) {
      const std::string note = "entry " + std::to_string(i);
      sqlite3_bind_int64(insert.stmt, 1, static_cast<int64_t>(i));
      sqlite3_bind_text(insert.stmt, 2, note.c_str(), -1, SQLITE_TRANSIENT);
      sq_check(sqlite3_step(insert.stmt), sq, table.insert);
      sqlite3_reset(insert.stmt);
    }
  });
  uint64_t sink = 0;
  rows = sq_rows_of(sq, table.select_all, sink);
  sqlite3_close(sq);
  remove_files();
  return seconds;
}

// Durable autocommitted inserts, both sides in `dir` (--dir), against one SQLite journal mode.
// ZanQuill runs right before its peer, so each row compares two neighbouring runs.
Row autocommit_inserts(const Options& options, const fs::path& dir, SqliteJournal journal) {
  const uint64_t inserts = options.autocommit;
  Row row{bench::count_label(inserts) + " autocommitted inserts (durable), " +
          (journal == SqliteJournal::Wal ? "SQLite WAL" : "SQLite rollback journal")};
  row.zq_seconds = zq_autocommit_seconds(inserts, dir, true, kLogTable, row.zq_rows);
  row.sq_seconds = sq_autocommit_seconds(inserts, dir, journal, kLogTable, row.sq_rows);
  return row;
}

// Autocommitted inserts into a keyed table with no flush on either side: an unlogged workspace
// against SQLite's rollback journal with synchronous=OFF, in `dir` (--dir), ZanQuill first.
Row unlogged_autocommit_inserts(const Options& options, const fs::path& dir) {
  const uint64_t inserts = options.autocommit_unlogged;
  Row row{bench::count_label(inserts) +
          " autocommitted inserts (unlogged), SQLite DELETE sync=OFF"};
  row.zq_seconds = zq_autocommit_seconds(inserts, dir, false, kKeyedTable, row.zq_rows);
  row.sq_seconds = sq_autocommit_seconds(inserts, dir, SqliteJournal::RollbackUnflushed,
                                         kKeyedTable, row.sq_rows);
  return row;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) die("cannot read " + path.string());
  return text.str();
}

// The dump: a file database of dump_rows rows written out by `sqlite3 .dump`.
fs::path write_dump(const Options& options, const fs::path& dir) {
  const fs::path source = dir / "dump_source.db";
  const fs::path dump = dir / "dump.sql";
  fs::remove(source);
  sqlite3* sq = nullptr;
  sq_check(sqlite3_open(source.c_str(), &sq), sq, "sqlite3_open");
  sq_exec(sq, kCreateTSqlite);
  sq_exec(sq, "CREATE UNIQUE INDEX t_id ON t (id)");
  sq_insert_t_rows(sq, options.dump_rows, options.joined);
  sqlite3_close(sq);
  const std::string command =
      "sqlite3 '" + source.string() + "' .dump > '" + dump.string() + "'";
  if (std::system(command.c_str()) != 0) die("failed: " + command);
  return dump;
}

Row dump_import(const Options& options, const fs::path& dir) {
  Row row{"import a " + bench::count_label(options.dump_rows) + "-row dump (sqlite3 .dump)"};
  const fs::path dump = write_dump(options, dir);
  ZqDatabase* last = nullptr;
  row.zq_seconds = median_seconds(options.repeat, [&] {
    if (last != nullptr) zq_close(last);
    const std::string text = read_file(dump);
    last = zq_open_memory();
    zq_check(last != nullptr, "zq_open_memory");
    char* report = zq_import_sql(last, text.c_str());
    zq_check(report != nullptr, "zq_import_sql");
    if (std::strstr(report, "\"errors\":[]") == nullptr) die(std::string("import: ") + report);
    zq_string_free(report);
  });
  row.zq_rows = zq_count(last, "SELECT COUNT(*) FROM t");
  zq_close(last);

  // The shell reads the same file into an in-memory database, then counts what it loaded.
  const std::string command = "sqlite3 :memory: \".read '" + dump.string() +
                              "'\" \"SELECT COUNT(*) FROM t;\" > '" +
                              (dir / "count.txt").string() + "'";
  row.sq_seconds = median_seconds(options.repeat, [&] {
    if (std::system(command.c_str()) != 0) die("failed: " + command);
  });
  row.sq_rows = std::strtoull(read_file(dir / "count.txt").c_str(), nullptr, 10);
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = bench::parse_options(argc, argv);
  const fs::path dir = options.dir.empty()
                           ? fs::temp_directory_path() / ("zq_versus_sqlite." +
                                                          std::to_string(::getpid()))
                           : fs::path(options.dir);
  fs::create_directories(dir);

  std::printf("ZanQuill %s vs SQLite %s, %u cores, %s rows in t, %s rows in u, median of %d\n\n",
              zq_version(), sqlite3_libversion(), std::thread::hardware_concurrency(),
              bench::count_label(options.rows).c_str(), bench::count_label(options.joined).c_str(),
              options.repeat);
  std::printf("| %-62s | %10s | %10s | %7s | %9s | %9s |\n", "workload", "ZanQuill", "SQLite",
              "ratio", "rows zq", "rows sql");
  std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(64, '-').c_str(), std::string(12, '-').c_str(),
              std::string(12, '-').c_str(), std::string(9, '-').c_str(),
              std::string(11, '-').c_str(), std::string(11, '-').c_str());

  Databases dbs;
  dbs.zq = zq_open_memory();
  zq_check(dbs.zq != nullptr, "zq_open_memory");
  sq_check(sqlite3_open(":memory:", &dbs.sq), dbs.sq, "sqlite3_open");
  zq_run(dbs.zq, kCreateT);
  zq_run(dbs.zq, "CREATE UNIQUE INDEX ON t (id)");
  sq_exec(dbs.sq, kCreateTSqlite);
  sq_exec(dbs.sq, "CREATE UNIQUE INDEX t_id ON t (id)");

  const auto show = [&](const char* key, const Row& row) {
    if (options.wants(key)) print_row(row);
  };
  if (options.wants_any({"insert", "lookup", "range", "scan", "count", "group", "order", "join"})) {
    show("insert", bulk_insert(dbs, options));
    load_joined_table(dbs, options);
    if (options.wants("lookup")) show("lookup", point_lookups(dbs, options));
    if (options.wants("range")) show("range", range_scans(dbs, options));
    if (options.wants("scan")) {
      show("scan", query_workload(dbs, options, "full scan with a filter",
                                  "SELECT id, amount FROM t WHERE amount > 950000 AND grp < 500"));
    }
    if (options.wants("count")) {
      show("count", query_workload(dbs, options, "COUNT(*)", "SELECT COUNT(*) FROM t"));
    }
    if (options.wants("group")) {
      show("group", query_workload(dbs, options, "GROUP BY into 1000 groups",
                                   "SELECT grp, COUNT(*), SUM(amount) FROM t GROUP BY grp"));
    }
    if (options.wants("order")) {
      show("order", query_workload(dbs, options, "ORDER BY an unindexed column LIMIT 10",
                                   "SELECT id, amount FROM t ORDER BY amount DESC LIMIT 10"));
    }
    if (options.wants("join")) {
      show("join", query_workload(dbs, options,
                                  "join " + bench::count_label(options.rows) + " x " +
                                      bench::count_label(options.joined) + " on a key",
                                  "SELECT t.id, t.amount, u.label FROM t JOIN u ON t.u_id = u.id"));
    }
  }
  zq_close(dbs.zq);
  sqlite3_close(dbs.sq);

  if (options.wants("autocommit")) {
    print_row(autocommit_inserts(options, dir, SqliteJournal::Wal));
    print_row(autocommit_inserts(options, dir, SqliteJournal::Rollback));
  }
  if (options.wants("autocommit_unlogged")) {
    print_row(unlogged_autocommit_inserts(options, dir));
  }
  if (options.wants("dump")) print_row(dump_import(options, dir));
  if (options.wants_any({"fulltext", "vector", "named_fulltext", "named_vector"})) {
    const bench::RetrievalGroups groups{options.wants("fulltext"), options.wants("vector"),
                                        options.wants("named_fulltext"),
                                        options.wants("named_vector")};
    for (const bench::RetrievalTiming& t :
         bench::run_retrieval_workloads(options.documents, options.repeat, groups)) {
      print_row(Row{t.workload, t.zq_seconds, t.peer_seconds, t.zq_hits, t.peer_hits});
    }
  }
  if (options.wants("indexwrite")) {
    for (const bench::RetrievalTiming& t :
         bench::run_indexed_write_workloads(options.documents, options.repeat, dir)) {
      print_row(Row{t.workload, t.zq_seconds, t.peer_seconds, t.zq_hits, t.peer_hits});
    }
  }
  if (options.dir.empty()) fs::remove_all(dir);
  return 0;
}
