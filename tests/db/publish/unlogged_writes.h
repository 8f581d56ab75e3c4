// Test fixture for writes outside a transaction on an unlogged workspace (the commit log off):
// a base workspace holding a few tables, the writes a host can make there outside a transaction
// (each the engine call behind one export), and the state a host can see of a workspace, written
// out as one text so that two states compare whole.
//
// The base workspace: t (id, body) with 30 rows, short and long bodies (long ones live in the blob
// store) over several pages; u (id, v) with a column index on v; docs (id, body) with the
// full-text index ft_docs; vecs (id, e) with vectors and no index.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "db/catalog/status_report.h"
#include "db/image/image.h"
#include "db/open/open.h"
#include "db/result/result_json.h"
#include "db/statement_api/dump_import.h"
#include "db/statement_api/prepared_statement.h"
#include "db/statement_api/write_batch.h"
#include "db/txn/commit_log.h"
#include "db/txn/write_guards.h"
#include "support/error_text.h"
#include "support/scratch_dir.h"
#include "support/sql_session.h"

namespace zq::testing {

namespace unlogged {

namespace fs = std::filesystem;

// A body of about 1 KB, different for every id.
inline std::string long_body(int64_t id) {
  std::string text = "row " + std::to_string(id) + ":";
  while (text.size() < 1000) text += " lorem ipsum " + std::to_string(id * 7 + text.size());
  return text;
}

inline std::string body_of(int64_t id) {
  return id % 3 == 0 ? long_body(id) : "short " + std::to_string(id);
}

// The dump the import case runs, one statement an entry; the last writes to a base table.
inline const std::vector<std::string> kDump = {
    "CREATE TABLE d (id INTEGER PRIMARY KEY, v TEXT);",
    "INSERT INTO d VALUES (1, 'one'), (2, 'two');",
    "INSERT INTO d VALUES (3, '" + long_body(3) + "');",
    "INSERT INTO t VALUES (200, 'from the dump');",
};

inline std::string dump_text(const std::vector<bool>& keep) {
  std::string text;
  for (size_t i = 0; i < kDump.size(); ++i) {
    if (keep[i]) text += kDump[i] + "\n";
  }
  return text;
}

// What one call answered: success, or its error; for the dump import, which statements failed.
struct Outcome {
  Status status = ok();
  std::vector<bool> dump_ran;  // the import only: whether each statement of kDump succeeded
  // The import only: the statements that failed past their commit point ("transaction outcome
  // is unknown"), which may have taken effect.
  std::vector<bool> dump_unknown;
};

inline Outcome status_of(Status status) {
  return Outcome{std::move(status), {}, {}};
}
template <typename T>
Outcome status_of(const Result<T>& result) {
  if (result) return Outcome{};
  return Outcome{fail(result.error()), {}, {}};
}

// One kind of write outside a transaction, as the export behind it calls the engine.
struct WriteCase {
  std::string name;
  std::function<Outcome(Database&)> run;
};

inline Outcome run_statement(Database& db, const std::string& sql) {
  return status_of(run_sql(db, sql));
}

inline Outcome run_import(Database& db, const std::vector<bool>& keep) {
  const SqlDumpReport report = import_sql_dump(db, dump_text(keep));
  Outcome outcome;
  outcome.dump_ran = keep;
  outcome.dump_unknown.assign(keep.size(), false);
  for (const std::string& error : report.errors) {
    for (size_t i = 0; i < kDump.size(); ++i) {
      // Each entry ends with a preview of its statement; the statements differ in their start.
      if (keep[i] && error.find(kDump[i].substr(0, 24)) != std::string::npos) {
        outcome.dump_ran[i] = false;
        outcome.dump_unknown[i] = error.find("transaction outcome is unknown") != std::string::npos;
      }
    }
  }
  if (!report.errors.empty()) {
    outcome.status = fail(DbError::io("dump import reported: " + report.errors.front()));
  }
  return outcome;
}

inline std::vector<WriteCase> write_cases() {
  auto statement = [](std::string name, std::string sql) {
    return WriteCase{std::move(name), [sql](Database& db) { return run_statement(db, sql); }};
  };
  return {
      statement("InsertOneRow", "INSERT INTO t VALUES (100, '" + long_body(100) + "')"),
      statement("InsertSeveralRows",
                "INSERT INTO t VALUES (101, 'a'), (102, '" + long_body(102) + "'), (103, 'c')"),
      statement("UpdateRows", "UPDATE t SET body = 'changed' WHERE id <= 10"),
      statement("DeleteOneRow", "DELETE FROM t WHERE id = 6"),
      statement("DeleteRows", "DELETE FROM t WHERE id > 20"),
      statement("CreateTable", "CREATE TABLE w (id INTEGER PRIMARY KEY, v TEXT)"),
      statement("DropTable", "DROP TABLE u"),
      statement("CreateColumnIndex", "CREATE INDEX ON t (body)"),
      statement("CreateFullTextIndex",
                "CREATE INDEX ft ON t USING FULLTEXT (body) WITH (id_column = 'id')"),
      statement("DropFullTextIndex", "DROP INDEX ft_docs"),
      statement("CreateVectorIndex",
                "CREATE INDEX vx ON vecs USING VECTOR (e) WITH (id_column = "
                "'id', metric = 'cosine', dimensions = 3)"),
      statement("InsertIntoIndexedTable", "INSERT INTO docs VALUES (9, 'green owl')"),
      {"ExecuteMany",
       [](Database& db) {
         const std::vector<std::vector<Value>> rows = {
             {I(110), T("batch a")}, {I(111), T(long_body(111))}, {I(112), T("batch c")}};
         return status_of(execute_many(db, "INSERT INTO t VALUES (?, ?)", rows));
       }},
      {"PreparedInsert",
       [](Database& db) {
         Result<PreparedStatement> prepared = prepare_statement("INSERT INTO t VALUES (?, ?)");
         if (!prepared) return status_of(prepared);
         return status_of(execute_prepared(db, *prepared, {I(120), T(long_body(120))}));
       }},
      {"ImportSqlDump",
       [](Database& db) { return run_import(db, std::vector<bool>(kDump.size(), true)); }},
      {"ExportImage",
       [](Database& db) {
         Result<std::vector<uint8_t>> image = std::vector<uint8_t>();
         Status exported = run_holding_workspace_lock(db, [&]() -> Status {
           image = export_image(db);
           return ok();
         });
         if (!exported) return status_of(exported);
         return status_of(image);
       }},
      {"EnableCommitLog",
       [](Database& db) { return status_of(enable_commit_log(db, CommitLogLimits{})); }},
  };
}

inline void PrintTo(const WriteCase& write, std::ostream* out) {
  *out << write.name;
}

inline std::string case_name(const ::testing::TestParamInfo<WriteCase>& info) {
  return info.param.name;
}

// What a host can see of a database: each table with its columns, live rows, stored versions and
// column indexes, then its rows in id order; each retrieval index; with `log`, whether the commit
// log is on. Building it walks every table's page chain, so a damaged chain shows as an error.
inline std::string visible_state(Database& db, bool log = true) {
  // A read first: a handle whose workspace changed under it reloads here.
  Result<QueryResult> probe = run_sql(db, "SELECT COUNT(*) FROM t");
  if (!probe) return "read failed: " + error_text(probe);
  Result<InspectReport> report = build_inspect_report(db);
  if (!report) return "inspect failed: " + error_text(report);
  std::string out;
  for (const TableReport& table : report->tables) {
    out += "table " + table.name + " (";
    for (const std::string& column : table.columns) out += column + " ";
    out += ") live " + std::to_string(table.live_rows) + " versions " +
           std::to_string(table.row_versions);
    for (const IndexReport& index : table.indexes) {
      out += " index " + index.column + " entries " + std::to_string(index.entries);
    }
    Result<QueryResult> rows = run_sql(db, "SELECT * FROM " + table.name + " ORDER BY id");
    out += "\n  " + (rows ? serialize_query_result(*rows) : "select failed: " + error_text(rows));
    out += "\n";
  }
  for (const RetrievalIndexStatus& index : report->retrieval_indexes) {
    out += "retrieval index " + index.definition.name + " on " + index.definition.table +
           " documents " + std::to_string(index.document_count) + "\n";
  }
  if (log) {
    Result<CommitLogStatus> status = get_commit_log_status(db);
    out += status ? std::string("commit log on\n") : "commit log: " + error_text(status) + "\n";
  }
  return out;
}

// The state text without its commit-log line: a handle opened before the log was switched on
// learns of it only at its next write.
inline std::string without_log(const std::string& state) {
  const size_t at = state.rfind("\ncommit log");
  return at == std::string::npos ? state : state.substr(0, at + 1);
}

// Where two state texts differ: nothing when they are equal, otherwise the first line where they
// differ (states hold whole tables, too long to print).
inline std::optional<std::string> state_difference(const std::string& actual,
                                                   const std::string& expected) {
  if (actual == expected) return std::nullopt;
  size_t line = 0;
  size_t at = 0;
  while (true) {
    const size_t a_end = actual.find('\n', at);
    const size_t e_end = expected.find('\n', at);
    if (actual.substr(at, a_end - at) != expected.substr(at, e_end - at)) break;
    if (a_end == std::string::npos || e_end == std::string::npos) break;
    at = a_end + 1;
    ++line;
  }
  auto clip = [&](const std::string& text) {
    const size_t end = text.find('\n', at);
    std::string part = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    return part.size() > 400 ? part.substr(0, 400) + "..." : part;
  };
  return "state differs at line " + std::to_string(line) + "\n  found:    " + clip(actual) +
         "\n  expected: " + clip(expected);
}

// Whether two state texts are equal; when not, a test failure naming `what`.
inline bool same_state(const std::string& actual, const std::string& expected,
                       const std::string& what) {
  std::optional<std::string> difference = state_difference(actual, expected);
  if (difference) ADD_FAILURE() << what << ": " << *difference;
  return !difference;
}

// The write made after every checked call: it must succeed on whatever state the call left.
inline constexpr char kLaterWrite[] = "INSERT INTO t VALUES (1000, 'written later')";

class UnloggedWorkspaceTest : public testing_platform::ScratchDirTest,
                              public ::testing::WithParamInterface<WriteCase> {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    make_base();
  }

  void make_base() const {
    std::optional<Database> db = open_ws(base());
    ASSERT_TRUE(db);
    must_run(*db, "CREATE TABLE t (id INTEGER PRIMARY KEY, body TEXT)");
    for (int64_t id = 1; id <= 30; ++id) {
      must_mutate(*db, "INSERT INTO t VALUES (" + std::to_string(id) + ", '" + body_of(id) + "')");
    }
    must_run(*db, "CREATE TABLE u (id INTEGER PRIMARY KEY, v TEXT)");
    must_mutate(*db, "INSERT INTO u VALUES (1, 'red'), (2, 'blue'), (3, 'red')");
    must_run(*db, "CREATE INDEX ON u (v)");
    must_run(*db, "CREATE TABLE docs (id INTEGER PRIMARY KEY, body TEXT)");
    must_mutate(*db, "INSERT INTO docs VALUES (1, 'red fox'), (2, 'blue tide')");
    must_run(*db, "CREATE INDEX ft_docs ON docs USING FULLTEXT (body) WITH (id_column = 'id')");
    must_run(*db, "CREATE TABLE vecs (id INTEGER PRIMARY KEY, e TEXT)");
    must_mutate(*db, "INSERT INTO vecs VALUES (1, '[1, 0, 0]'), (2, '[0, 0.5, 0.5]')");
  }

  fs::path base() const { return dir_ / "base"; }
  fs::path ws() const { return dir_ / "ws"; }

  // A handle on a workspace; empty (and a test failure) when the open fails.
  static std::optional<Database> open_ws(const fs::path& path, const std::string& where = "") {
    Result<Database> db = open_workspace(path);
    EXPECT_TRUE(db) << where << ": open: " << error_text(db);
    if (!db) return std::nullopt;
    return std::move(*db);
  }

  // The workspace at ws() put back to the base workspace.
  void reset_workspace() const {
    fs::remove_all(ws());
    fs::copy(base(), ws(), fs::copy_options::recursive);
  }

  // The state a fresh open of the workspace at `path` (ws() by default) finds; a failed open is
  // part of the text.
  std::string state_on_disk(const fs::path& path = {}) const {
    Result<Database> db = open_workspace(path.empty() ? ws() : path);
    return db ? visible_state(*db) : "open failed: " + error_text(db) + "\n";
  }

  // A state a call may leave, and the state the later write then makes of it; both made on a
  // copy of the base workspace without faults.
  struct Reference {
    std::string state;
    std::string after_later_write;
  };

  // `make` runs on a fresh copy of the base workspace (never ws()) and must succeed.
  Reference reference(const std::function<Outcome(Database&)>& make) {
    const fs::path copy = dir_ / "reference";
    fs::remove_all(copy);
    fs::copy(base(), copy, fs::copy_options::recursive);
    std::optional<Database> db = open_ws(copy, "reference");
    if (!db) return {};
    Outcome made = make(*db);
    EXPECT_TRUE(made.status) << error_text(made.status);
    Reference ref{visible_state(*db), ""};
    EXPECT_EQ(state_on_disk(copy), ref.state);
    must_mutate(*db, kLaterWrite);
    ref.after_later_write = visible_state(*db);
    return ref;
  }

  const Reference& before() {
    if (!before_) before_ = reference([](Database&) { return Outcome{}; });
    return *before_;
  }
  const Reference& after() {
    if (!after_) after_ = reference(GetParam().run);
    return *after_;
  }
  // The state the dump import leaves when only the statements `ran` succeeded.
  const Reference& dump_reference(const std::vector<bool>& ran) {
    auto found = dump_states_.find(ran);
    if (found == dump_states_.end()) {
      found =
          dump_states_.emplace(ran, reference([&](Database& db) { return run_import(db, ran); }))
              .first;
    }
    return found->second;
  }

  // The state a call must have left, given what it answered: the full change after success,
  // the state before it after a failure; a dump import keeps the statements that succeeded.
  const Reference& expected_after(const Outcome& outcome) {
    if (!outcome.dump_ran.empty()) return dump_reference(outcome.dump_ran);
    return outcome.status ? after() : before();
  }

 private:
  std::optional<Reference> before_;
  std::optional<Reference> after_;
  std::map<std::vector<bool>, Reference> dump_states_;
};

}  // namespace unlogged
}  // namespace zq::testing
