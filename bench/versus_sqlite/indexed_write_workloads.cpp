/*
 * Times writes against a persistent full-text index, ZanQuill beside SQLite FTS5: autocommitted
 * single-row INSERTs after the index exists, CREATE INDEX over a loaded table, and, on the
 * unlogged workspace, reopening with and without the index. One text list, made once, feeds both
 * sides, so ID i carries the same text on each. Each workload loads a fresh database per side (a
 * workspace directory or a SQLite file under dir, cleared first), runs the timed statements, and
 * reads COUNT(*) back so each row shows what that side holds. It then closes the database. Any
 * failed call stops the process through die or zq_ok.
 */
#include "versus_sqlite/indexed_write_workloads.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "versus_sqlite/bench_failure.h"
#include "versus_sqlite/text_generator.h"
#include "versus_sqlite/workload_data.h"
#include "zanquill.h"

namespace bench {

namespace {

namespace fs = std::filesystem;

// Autocommitted INSERTs timed one by one after the index is built.
constexpr int kInserts = 10;
// Rows the write rows start from fewer than `documents`, so the inserts end near it.
constexpr uint64_t kInsertHeadroom = 200;

// Issued once per insert workload before the timing, and in create_index_rows once per repeat,
// with DROP INDEX docs_text between repeats.
const char* const kCreateIndex =
    "CREATE INDEX docs_text ON docs USING FULLTEXT (body) WITH (id_column = 'id')";
// An external-content FTS5 table over docs whose rowids come from docs.id; the 'rebuild' command
// then indexes every existing row, so the timed work is a full build. sqlite3_exec runs both
// statements in turn.
const char* const kSqliteCreateIndex =
    "CREATE VIRTUAL TABLE docs_text USING fts5(body, content='docs', content_rowid='id');"
    "INSERT INTO docs_text(docs_text) VALUES('rebuild')";

// Used when the JSON result is not needed; a null result stops the run with the SQL as context.
void zq_exec(ZqDatabase* db, const std::string& sql) {
  char* json = zq_query(db, sql.c_str());
  zq_ok(json != nullptr, sql);
  zq_string_free(json);
}

// Parses the first number after the "rows":[[ marker, whose length is 9: for
// {"columns":[...],"rows":[[1234]]} strtoull reads 1234. A missing marker yields 0.
uint64_t zq_count_rows(ZqDatabase* db) {
  char* json = zq_query(db, "SELECT COUNT(*) FROM docs");
  zq_ok(json != nullptr, "COUNT");
  const char* rows = std::strstr(json, "\"rows\":[[");
  const uint64_t count = rows != nullptr ? std::strtoull(rows + 9, nullptr, 10) : 0;
  zq_string_free(json);
  return count;
}

// The message that sqlite3_exec allocates is copied before sqlite3_free, since die never returns.
void sq_exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    const std::string text = message != nullptr ? message : "(no message)";
    sqlite3_free(message);
    die(sql + ": " + text);
  }
}

// Any failure to prepare or step stops the run; otherwise column 0 of the single row is the count.
uint64_t sq_count_rows(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM docs", -1, &stmt, nullptr) != SQLITE_OK ||
      sqlite3_step(stmt) != SQLITE_ROW) {
    die(std::string("COUNT: ") + sqlite3_errmsg(db));
  }
  const auto count = static_cast<uint64_t>(sqlite3_column_int64(stmt, 0));
  sqlite3_finalize(stmt);
  return count;
}

double seconds_of(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes its argument by value, so sorting leaves the caller's vector alone. For an even count it
// picks the upper middle: with 4 times it returns index 2, the third smallest. It needs at least
// one time.
double median_of(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The documents of both sides, ID i at position i.
std::vector<std::string> make_texts(uint64_t count) {
  TextGenerator generator;
  std::vector<std::string> texts;
  texts.reserve(count);
  // Built in ID order, so every loader can use texts[id] directly as the body of row id.
  for (uint64_t id = 0; id < count; ++id) texts.push_back(generator.document(id));
  return texts;
}

// How a side keeps its file: in memory, or on disk with or without a log of changes.
enum class Storage { Memory, Unlogged, Logged };

// The row label of a storage kind and of its SQLite peer.
struct StorageLabels {
  const char* zq;
  const char* peer;
};

// Indexed by the enumerator's value, so the table must stay in the order Memory, Unlogged, Logged.
StorageLabels labels_of(Storage storage) {
  static constexpr StorageLabels kLabels[] = {
      {"memory", "FTS5"}, {"ws no log", "FTS5 journal"}, {"ws + log", "FTS5 WAL"}};
  return kLabels[static_cast<int>(storage)];
}

// ---- ZanQuill side ---------------------------------------------------------------------------

ZqDatabase* zq_open(Storage storage, const fs::path& workspace) {
  // An in-memory database ignores the workspace path.
  if (storage == Storage::Memory) return zq_open_memory();
  ZqDatabase* db = zq_open_dev(workspace.c_str());
  zq_ok(db != nullptr, "zq_open_dev");
  // Room for every commit of the run: a commit to an indexed table logs its whole envelope.
  if (storage == Storage::Logged) {
    // uint64_t{1} << 36 keeps the shift in 64 bits: 68,719,476,736.
    zq_ok(zq_enable_commit_log(db, 0, uint64_t{1} << 36, 0) != 0, "zq_enable_commit_log");
  }
  return db;
}

// A new database of docs(id, body) holding the first `rows` texts, written in one transaction.
ZqDatabase* zq_load(Storage storage, const fs::path& workspace,
                    const std::vector<std::string>& texts, uint64_t rows) {
  // Clears any workspace left by an earlier run, so the table starts empty; memory databases have
  // nothing on disk.
  if (storage != Storage::Memory) fs::remove_all(workspace);
  ZqDatabase* db = zq_open(storage, workspace);
  zq_exec(db, "CREATE TABLE docs (id, body)");
  // One explicit transaction around the whole load, so each row is not a commit of its own; the
  // prepared INSERT is reused for every row.
  zq_ok(zq_begin_transaction(db) != 0, "BEGIN");
  ZqStatement* insert = zq_prepare(db, "INSERT INTO docs VALUES (?, ?)");
  zq_ok(insert != nullptr, "prepare");
  for (uint64_t id = 0; id < rows; ++id) {
    char* done = zq_stmt_execute(insert, db, id_text_params(id, texts[id]).c_str());
    zq_ok(done != nullptr, "INSERT");
    zq_string_free(done);
  }
  zq_stmt_close(insert);
  zq_ok(zq_commit_transaction(db) != 0, "COMMIT");
  return db;
}

// Each of kInserts autocommitted INSERTs of the texts from `first` on, timed alone.
std::vector<double> zq_insert_times(ZqDatabase* db, const std::vector<std::string>& texts,
                                    uint64_t first) {
  ZqStatement* insert = zq_prepare(db, "INSERT INTO docs VALUES (?, ?)");
  zq_ok(insert != nullptr, "prepare");
  std::vector<double> times;
  for (uint64_t id = first; id < first + kInserts; ++id) {
    // The parameters are built outside the timed lambda, so only the execute is measured.
    const std::string params = id_text_params(id, texts[id]);
    times.push_back(seconds_of([&] {
      char* done = zq_stmt_execute(insert, db, params.c_str());
      zq_ok(done != nullptr, "indexed INSERT");
      zq_string_free(done);
    }));
  }
  zq_stmt_close(insert);
  return times;
}

// ---- SQLite side -----------------------------------------------------------------------------

sqlite3* sq_open(Storage storage, const fs::path& file) {
  sqlite3* db = nullptr;
  if (storage != Storage::Memory) {
    // Removes the database file and any leftover journal, WAL or shared-memory file, so the file
    // opens new and empty.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) fs::remove(file.string() + suffix);
  }
  const std::string name = storage == Storage::Memory ? ":memory:" : file.string();
  if (sqlite3_open(name.c_str(), &db) != SQLITE_OK) die("sqlite3_open");
  if (storage == Storage::Unlogged) sq_exec(db, "PRAGMA journal_mode=DELETE");
  if (storage == Storage::Logged) sq_exec(db, "PRAGMA journal_mode=WAL");
  // Both on-disk modes flush with synchronous=FULL, so each autocommit waits for its writes.
  if (storage != Storage::Memory) sq_exec(db, "PRAGMA synchronous=FULL");
  return db;
}

// Runs the prepared two-parameter INSERT `insert` once for document `id`.
void sq_insert_document(sqlite3* db, sqlite3_stmt* insert, uint64_t id, const std::string& text) {
  sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(id));
  // With SQLITE_STATIC, SQLite keeps a pointer to the text rather than a copy. The texts live for
  // the whole run, and each call rebinds both parameters before stepping.
  sqlite3_bind_text(insert, 2, text.c_str(), static_cast<int>(text.size()), SQLITE_STATIC);
  if (sqlite3_step(insert) != SQLITE_DONE) die(std::string("INSERT: ") + sqlite3_errmsg(db));
  sqlite3_reset(insert);
}

// docs as a full-text table (the write rows) or as a plain table for an external-content
// full-text index (the CREATE INDEX rows), holding the first `rows` texts.
sqlite3* sq_load(Storage storage, const fs::path& file, const std::vector<std::string>& texts,
                 uint64_t rows, bool full_text_table) {
  sqlite3* db = sq_open(storage, file);
  // A true full_text_table makes docs itself an FTS5 table keyed by rowid. Otherwise docs is a
  // plain table whose id is an INTEGER PRIMARY KEY, which kSqliteCreateIndex reads through
  // content_rowid='id'.
  sq_exec(db, full_text_table ? "CREATE VIRTUAL TABLE docs USING fts5(body)"
                              : "CREATE TABLE docs (id INTEGER PRIMARY KEY, body TEXT)");
  sq_exec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  const char* sql = full_text_table ? "INSERT INTO docs (rowid, body) VALUES (?, ?)"
                                    : "INSERT INTO docs (id, body) VALUES (?, ?)";
  if (sqlite3_prepare_v2(db, sql, -1, &insert, nullptr) != SQLITE_OK) die("prepare");
  for (uint64_t id = 0; id < rows; ++id) sq_insert_document(db, insert, id, texts[id]);
  sqlite3_finalize(insert);
  sq_exec(db, "COMMIT");
  return db;
}

// docs is the FTS5 table here, so each autocommitted INSERT updates the full-text index inside its
// own transaction.
std::vector<double> sq_insert_times(sqlite3* db, const std::vector<std::string>& texts,
                                    uint64_t first) {
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO docs (rowid, body) VALUES (?, ?)", -1, &insert,
                         nullptr) != SQLITE_OK) {
    die("prepare");
  }
  std::vector<double> times;
  for (uint64_t id = first; id < first + kInserts; ++id) {
    times.push_back(seconds_of([&] { sq_insert_document(db, insert, id, texts[id]); }));
  }
  sqlite3_finalize(insert);
  return times;
}

// ---- the workloads ---------------------------------------------------------------------------

// The 2nd and the 10th autocommitted INSERT into an indexed table of documents - 200 rows.
void insert_rows(Storage storage, const std::vector<std::string>& texts, uint64_t documents,
                 const fs::path& dir, std::vector<RetrievalTiming>& rows) {
  // With documents 10000, 9800 rows are loaded and IDs 9800 to 9809 are inserted. With 200 or
  // fewer documents, one row is loaded and IDs 1 to 10 are inserted.
  const uint64_t loaded = documents > kInsertHeadroom ? documents - kInsertHeadroom : 1;
  ZqDatabase* zq = zq_load(storage, dir / "indexed_insert_zq", texts, loaded);
  // The index is built outside the timing, so each timed INSERT pays for its index update. The
  // SQLite side needs no such step, because its docs table is already FTS5.
  zq_exec(zq, kCreateIndex);
  const std::vector<double> zq_times = zq_insert_times(zq, texts, loaded);
  const uint64_t zq_rows = zq_count_rows(zq);
  zq_close(zq);

  sqlite3* sq = sq_load(storage, dir / "indexed_insert.db", texts, loaded, true);
  const std::vector<double> sq_times = sq_insert_times(sq, texts, loaded);
  const uint64_t sq_rows = sq_count_rows(sq);
  sqlite3_close(sq);

  // The nth timing sits at index nth - 1: the second insert and the last of the kInserts. The row
  // counts are read after all inserts, so both should be loaded + kInserts.
  for (int nth : {2, kInserts}) {
    rows.push_back(RetrievalTiming{"indexed INSERT #" + std::to_string(nth) + ", " +
                                       labels_of(storage).zq + " (" + labels_of(storage).peer + ")",
                                   zq_times[nth - 1], sq_times[nth - 1], zq_rows, sq_rows});
  }
}

// CREATE INDEX over `documents` rows, `repeat` times (dropped again outside the timing); on the
// unlogged workspace also the reopen with the index against the reopen without it.
void create_index_rows(Storage storage, const std::vector<std::string>& texts,
                       uint64_t documents, int repeat, const fs::path& dir,
                       std::vector<RetrievalTiming>& rows) {
  const fs::path workspace = dir / "create_index_zq";
  ZqDatabase* zq = zq_load(storage, workspace, texts, documents);
  std::vector<double> zq_times;
  for (int i = 0; i < repeat; ++i) {
    // Each build after the first drops the previous index outside seconds_of, so every timed
    // CREATE INDEX starts from a table without one.
    if (i > 0) zq_exec(zq, "DROP INDEX docs_text");
    zq_times.push_back(seconds_of([&] { zq_exec(zq, kCreateIndex); }));
  }
  const uint64_t zq_rows = zq_count_rows(zq);

  sqlite3* sq = sq_load(storage, dir / "create_index.db", texts, documents, false);
  std::vector<double> sq_times;
  for (int i = 0; i < repeat; ++i) {
    // The external-content FTS5 table is the SQLite index, so it is dropped as a table.
    if (i > 0) sq_exec(sq, "DROP TABLE docs_text");
    sq_times.push_back(seconds_of([&] { sq_exec(sq, kSqliteCreateIndex); }));
  }
  const uint64_t sq_rows = sq_count_rows(sq);
  sqlite3_close(sq);

  rows.push_back(RetrievalTiming{"CREATE INDEX " + count_label(documents) + ", " +
                                     labels_of(storage).zq + " (" + labels_of(storage).peer + ")",
                                 median_of(zq_times), median_of(sq_times), zq_rows, sq_rows});
  // zq stays open through the CREATE INDEX timings. Only the unlogged workspace goes on to the
  // reopen timings, with its last index still in place.
  if (storage != Storage::Unlogged) {
    zq_close(zq);
    return;
  }

  // Each timed open assigns zq and then closes it, so after the lambda returns zq is a closed
  // handle and must be reopened before further use.
  const auto reopen_times = [&] {
    std::vector<double> times;
    for (int i = 0; i < repeat; ++i) {
      times.push_back(seconds_of([&] { zq = zq_open(storage, workspace); }));
      zq_close(zq);
    }
    return median_of(times);
  };
  // Closed before timing, so no handle on the workspace is open during the timed reopens.
  zq_close(zq);
  const double with_index = reopen_times();
  // Reopens outside the timing just to drop the index, so the second series opens the same rows
  // without it.
  zq = zq_open(storage, workspace);
  zq_exec(zq, "DROP INDEX docs_text");
  zq_close(zq);
  const double without_index = reopen_times();
  // Here the peer column holds the reopen without the index, not a SQLite time; both counts are
  // ZanQuill's, since the rows are unchanged.
  rows.push_back(RetrievalTiming{"reopen ws with the index (without it)",
                                 with_index, without_index, zq_rows, zq_rows});
}

}  // namespace

std::vector<RetrievalTiming> run_indexed_write_workloads(uint64_t documents, int repeat,
                                                         const fs::path& dir) {
  // kInserts texts beyond documents, for IDs that the insert workloads add past the loaded rows.
  const std::vector<std::string> texts = make_texts(documents + kInserts);
  std::vector<RetrievalTiming> rows;
  // Every insert workload runs before any CREATE INDEX workload, and each storage kind gets fresh
  // databases in both passes.
  for (Storage storage : {Storage::Memory, Storage::Unlogged, Storage::Logged}) {
    insert_rows(storage, texts, documents, dir, rows);
  }
  for (Storage storage : {Storage::Memory, Storage::Unlogged, Storage::Logged}) {
    create_index_rows(storage, texts, documents, repeat, dir, rows);
  }
  return rows;
}

}  // namespace bench
