// A randomized model of two to four handles, and of forked processes, sharing one workspace
// through the C exports, with the commit log off, on from the start, or switched on mid-run. The
// steps define and drop tables, write outside and inside transactions that commit or roll back,
// fail (duplicate ids, missing tables, whole failed batches), run prepared statements kept across
// the other handles' changes, export, read the change stream, run a retrieval request naming a
// persistent full-text index, reopen handles, and fork processes that commit or that die inside a
// transaction. Every answer is checked against the model as the run goes, and at the end a fresh
// handle must open the workspace and hold exactly the model.
//
// The rules the model holds a handle to:
//   - every write (BEGIN, a batch, a statement outside a transaction, an open, an export
//     outside a transaction) needs the workspace lock;
//     while another handle or process holds a transaction it fails with the lock-conflict text
//     and changes nothing;
//   - a write, and a read while no other handle holds the lock, sees every commit made so far;
//     a read while another handle holds the lock sees what its own handle last loaded (checked
//     only while the model knows what that is);
//   - inside its own transaction a handle sees its own uncommitted writes;
//   - a constraint failure (a duplicate id, a missing table) changes nothing and leaves the
//     enclosing transaction open;
//   - with the log on, every successful commit, a statement's own transaction included, adds
//     exactly one record to the change stream, and nothing else adds one.
//
// More seeds: ZQ_MODEL_SEEDS=N runs seeds 1..N, ZQ_MODEL_SEED=N runs seed N alone, and
// ZQ_MODEL_STEPS=N sets the steps of each run. A failing run prints its seed and its steps.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ffi/ffi_fixture.h"
#include "support/child_process.h"

namespace zq_ffi_test {
namespace {

using zq::testing_platform::run_in_child;

enum class LogMode { Off, On, SwitchedOn };

const char* mode_name(LogMode mode) {
  return mode == LogMode::Off ? "LogOff" : mode == LogMode::On ? "LogOn" : "LogSwitchedOn";
}
void PrintTo(LogMode mode, std::ostream* out) { *out << mode_name(mode); }

// A table's rows, id -> v, and the tables present, by name.
using Table = std::map<int64_t, std::string>;
using State = std::map<std::string, Table>;

constexpr const char* kDropped[] = {"t0", "t1", "t2"};  // created and dropped as the run goes
constexpr char kDocs[] = "docs";                        // always there, with full-text index ft
constexpr char kMissing[] = "t9";                       // never there
constexpr const char* kWords[] = {"red", "fox", "blue", "green", "owl", "tide"};
constexpr char kLockConflict[] =
    "error: transaction error: workspace transaction is active in another handle or process: ";
constexpr char kDuplicate[] = "error: schema error: duplicate value for unique column `id`";
constexpr char kBatchInTransaction[] =
    "error: transaction error: execute_many owns its transaction; call it outside an active "
    "transaction";
constexpr char kDone[] = R"({"done":true})";

std::string mutated(size_t n) { return R"({"mutated":)" + std::to_string(n) + "}"; }

std::string answer(char* out) { return out != nullptr ? take(out) : "error: " + last_error(); }

// The answer of `SELECT id, v FROM <name> ORDER BY id` over state.
std::string rows_answer(const State& state, const std::string& name) {
  auto table = state.find(name);
  if (table == state.end()) return "error: table not found: " + name;
  std::string out = R"({"columns":["id","v"],"rows":[)";
  bool first = true;
  for (const auto& [id, v] : table->second) {
    out += (first ? "[" : ",[") + std::to_string(id) + ",\"" + v + "\"]";
    first = false;
  }
  return out + "]}";
}

std::string retrieval_request(const std::string& word) {
  return std::string(R"({"kind":"full_text","sql":"SELECT id, v FROM docs","id_column":"id",)") +
         R"("text_columns":["v"],"query":")" + word + R"(","limit":100,"index":"ft"})";
}

// The ids of a retrieval answer, ascending, or the answer itself when it holds no array.
std::string hit_ids(const std::string& hits) {
  if (hits.empty() || hits[0] != '[') return hits;
  std::vector<int64_t> ids;
  const std::string key = R"("id":")";
  for (size_t at = hits.find(key); at != std::string::npos; at = hits.find(key, at + 1)) {
    ids.push_back(std::stoll(hits.substr(at + key.size())));
  }
  std::sort(ids.begin(), ids.end());
  std::string out = "ids";
  for (int64_t id : ids) out += " " + std::to_string(id);
  return out;
}

std::string expected_hit_ids(const State& state, const std::string& word) {
  std::string out = "ids";
  const auto docs = state.find(kDocs);
  if (docs == state.end()) return "error: table not found: docs";
  for (const auto& [id, v] : docs->second) {
    std::istringstream words(v);
    std::string w;
    while (words >> w) {
      if (w == word) {
        out += " " + std::to_string(id);
        break;
      }
    }
  }
  return out;
}

// What a write does to the state a handle works on: its expected answer, the state changed
// only when the answer is a success.
using Effect = std::function<std::string(State&)>;
using Row = std::pair<int64_t, std::string>;

Effect insert_effect(const std::string& name, const std::vector<Row>& rows) {
  return [=](State& state) -> std::string {
    auto table = state.find(name);
    if (table == state.end()) return "error: table not found: " + name;
    std::set<int64_t> ids;
    for (const Row& row : rows) {
      if (table->second.count(row.first) || !ids.insert(row.first).second) return kDuplicate;
    }
    for (const Row& row : rows) table->second[row.first] = row.second;
    return mutated(rows.size());
  };
}

// UPDATE ... SET v = value and DELETE, of the row with id `id` or (above) of every row past it.
Effect change_effect(const std::string& name, bool remove, int64_t id, bool above,
                     const std::string& value) {
  return [=](State& state) -> std::string {
    auto table = state.find(name);
    if (table == state.end()) return "error: table not found: " + name;
    size_t n = 0;
    for (auto row = table->second.begin(); row != table->second.end();) {
      if (above ? row->first > id : row->first == id) {
        ++n;
        if (remove) {
          row = table->second.erase(row);
          continue;
        }
        row->second = value;
      }
      ++row;
    }
    return mutated(n);
  };
}

Effect create_effect(const std::string& name) {
  return [=](State& state) -> std::string {
    if (state.count(name)) return "error: schema error: table `" + name + "` already exists";
    state[name];
    return kDone;
  };
}

Effect drop_effect(const std::string& name) {
  return [=](State& state) -> std::string {
    if (!state.erase(name)) return "error: table not found: " + name;
    return kDone;
  };
}

std::string values_sql(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& row : rows) {
    out += (out.empty() ? "(" : ", (") + std::to_string(row.first) + ", '" + row.second + "')";
  }
  return out;
}

class ModelRun {
 public:
  ModelRun(std::string dir, uint64_t seed, LogMode mode, int steps)
      : dir_(std::move(dir)), seed_(seed), mode_(mode), steps_(steps), rng_(seed) {}

  ~ModelRun() {
    for (ZqStatement* stmt : prepared_) zq_stmt_close(stmt);
  }

  // Runs the whole sequence; false at the first answer the model did not expect.
  bool run() {
    if (!set_up()) return false;
    switch_at_ = steps_ / 3 + static_cast<int>(below(static_cast<uint64_t>(steps_ / 3 + 1)));
    for (step_ = 0; step_ < steps_; ++step_) {
      if (!one_step()) return false;
    }
    return check_final();
  }

  std::string report() const {
    std::string out = "seed " + std::to_string(seed_) + ", " + std::to_string(handles_.size()) +
                      " handles: " + failure_ + "\nsteps:\n";
    for (const std::string& line : log_) out += "  " + line + "\n";
    return out;
  }

 private:
  struct HandleModel {
    Handle db;
    bool in_transaction = false;
    State pending;              // its transaction's view
    std::optional<State> seen;  // what it last loaded, when the model knows
  };

  // ---- randomness ----
  uint64_t below(uint64_t n) { return n == 0 ? 0 : rng_() % n; }
  bool chance(int percent) { return below(100) < static_cast<uint64_t>(percent); }
  int64_t some_id() { return 1 + static_cast<int64_t>(below(16)); }
  std::string some_value() {
    return std::string(kWords[below(6)]) + " " + kWords[below(6)];
  }
  std::string some_table() {
    const uint64_t pick = below(20);
    if (pick < 15) return kDropped[pick % 3];
    if (pick < 19) return kDocs;
    return kMissing;
  }
  std::vector<Row> some_rows(size_t n) {
    std::vector<Row> rows;
    for (size_t i = 0; i < n; ++i) rows.emplace_back(some_id(), some_value());
    return rows;
  }

  // ---- bookkeeping ----
  void note(const std::string& line) {
    log_.push_back("#" + std::to_string(step_) + " " + line);
  }
  bool fail(const std::string& what) {
    failure_ = "step " + std::to_string(step_) + ": " + what;
    return false;
  }
  bool expect(int h, const std::string& what, const std::string& got, const std::string& want) {
    note("h" + std::to_string(h) + ": " + what + " -> " + got);
    if (got == want) return true;
    return fail("h" + std::to_string(h) + ": " + what + "\n    got  " + got + "\n    want " + want);
  }
  bool another_holds(int h) const { return holder_ != -1 && holder_ != h; }

  // The state a read of handle h must see; nullopt when the model can't tell.
  std::optional<State> read_view(int h) {
    HandleModel& m = handles_[static_cast<size_t>(h)];
    if (m.in_transaction) return m.pending;
    if (!another_holds(h)) {
      m.seen = committed_;
      return committed_;
    }
    return m.seen;
  }

  void commit_logged() {
    if (log_on_) ++log_head_;
  }

  // ---- steps ----
  bool set_up() {
    const size_t count = 2 + seed_ % 3;
    handles_.resize(count);
    // Some handles open before the first write, the others after the setup.
    const size_t early = 1 + below(count);
    for (size_t h = 0; h < early; ++h) {
      if (!open_handle(static_cast<int>(h))) return false;
    }
    ZqDatabase* first = handles_[0].db.get();
    if (mode_ == LogMode::On) {
      note("h0: enable the commit log");
      if (zq_enable_commit_log(first, 0, 0, 0) != 1) return fail("enable: " + last_error());
      log_on_ = true;
    }
    const std::vector<std::string> setup = {
        "CREATE TABLE t0 (id UNIQUE, v)", "CREATE TABLE t1 (id UNIQUE, v)",
        "CREATE TABLE docs (id UNIQUE, v)", "INSERT INTO docs VALUES (1, 'red fox')",
        "CREATE INDEX ft ON docs USING FULLTEXT (v) WITH (id_column = 'id')"};
    for (const std::string& sql : setup) {
      const std::string got = answer(zq_query(first, sql.c_str()));
      note("h0: " + sql + " -> " + got);
      if (got.starts_with("error")) return fail(sql + ": " + got);
      commit_logged();
    }
    committed_ = {{"t0", {}}, {"t1", {}}, {kDocs, {{1, "red fox"}}}};
    handles_[0].seen = committed_;
    for (size_t h = early; h < count; ++h) {
      if (!open_handle(static_cast<int>(h))) return false;
    }
    for (const char* sql : {"INSERT INTO t0 VALUES (?, ?)", "SELECT id, v FROM t1 ORDER BY id",
                            "DELETE FROM docs WHERE id = ?", "UPDATE t2 SET v = ? WHERE id > ?"}) {
      ZqStatement* stmt = zq_prepare(first, sql);
      if (stmt == nullptr) return fail(std::string("prepare ") + sql + ": " + last_error());
      prepared_.push_back(stmt);
    }
    return true;
  }

  bool open_handle(int h) {
    HandleModel& m = handles_[static_cast<size_t>(h)];
    note("h" + std::to_string(h) + ": open");
    m.db.reset(zq_open_dev(dir_.c_str()));
    if (!m.db) return fail("open: " + last_error());
    m.in_transaction = false;
    m.seen = committed_;
    return true;
  }

  // A write by handle h whose answer is got, expected by effect on the state it works on.
  bool check_write(int h, const std::string& what, const std::string& got, const Effect& effect) {
    HandleModel& m = handles_[static_cast<size_t>(h)];
    if (another_holds(h)) {
      note("h" + std::to_string(h) + ": " + what + " -> " + got);
      if (got.starts_with(kLockConflict)) return true;
      return fail("h" + std::to_string(h) + ": " + what + "\n    got  " + got +
                  "\n    want the lock conflict");
    }
    State view = m.in_transaction ? m.pending : committed_;
    const std::string want = effect(view);
    if (!expect(h, what, got, want)) return false;
    if (got.starts_with("error")) {
      if (!m.in_transaction) m.seen = committed_;
      return true;
    }
    if (m.in_transaction) {
      m.pending = std::move(view);
    } else {
      committed_ = std::move(view);
      m.seen = committed_;
      commit_logged();
    }
    return true;
  }

  bool query_write(int h, const std::string& sql, const Effect& effect) {
    return check_write(h, sql, answer(zq_query(handles_[static_cast<size_t>(h)].db.get(),
                                               sql.c_str())),
                       effect);
  }

  bool read(int h, const std::string& table, const std::string& what, const std::string& got) {
    const std::optional<State> view = read_view(h);
    if (!view) {
      note("h" + std::to_string(h) + ": " + what + " -> " + got + " (not checked)");
      return true;
    }
    return expect(h, what, got, rows_answer(*view, table));
  }

  int pick_handle() {
    if (holder_ != -1 && chance(50)) return holder_;
    return static_cast<int>(below(handles_.size()));
  }

  bool one_step() {
    if (mode_ == LogMode::SwitchedOn && !log_on_ && step_ >= switch_at_ && holder_ == -1) {
      const int h = static_cast<int>(below(handles_.size()));
      note("h" + std::to_string(h) + ": enable the commit log");
      if (zq_enable_commit_log(handles_[static_cast<size_t>(h)].db.get(), 0, 0, 0) != 1) {
        return fail("enable: " + last_error());
      }
      log_on_ = true;
      log_head_ = 0;
      stream_cursor_ = 0;
    }
    const int h = pick_handle();
    HandleModel& m = handles_[static_cast<size_t>(h)];
    ZqDatabase* db = m.db.get();
    const uint64_t kind = below(100);
    if (kind < 16) {  // INSERT of one or two rows, often of an id already there
      const std::string table = some_table();
      std::vector<Row> rows = some_rows(1 + below(2));
      return query_write(h, "INSERT INTO " + table + " VALUES " + values_sql(rows),
                         insert_effect(table, rows));
    }
    if (kind < 24) {  // UPDATE
      const std::string table = some_table();
      const int64_t id = some_id();
      const bool above = chance(30);
      const std::string value = some_value();
      return query_write(h,
                         "UPDATE " + table + " SET v = '" + value + "' WHERE id " +
                             (above ? "> " : "= ") + std::to_string(id),
                         change_effect(table, false, id, above, value));
    }
    if (kind < 30) {  // DELETE
      const std::string table = some_table();
      const int64_t id = some_id();
      const bool above = chance(20);
      return query_write(h,
                         "DELETE FROM " + table + " WHERE id " + (above ? "> " : "= ") +
                             std::to_string(id),
                         change_effect(table, true, id, above, ""));
    }
    if (kind < 35) {  // CREATE TABLE or DROP TABLE
      const std::string table = kDropped[below(3)];
      if (chance(50)) {
        return query_write(h, "CREATE TABLE " + table + " (id UNIQUE, v)", create_effect(table));
      }
      return query_write(h, "DROP TABLE " + table, drop_effect(table));
    }
    if (kind < 45) return transaction_step(h);
    if (kind < 57) {  // SELECT
      const std::string table = some_table();
      const std::string sql = "SELECT id, v FROM " + table + " ORDER BY id";
      return read(h, table, sql, answer(zq_query(db, sql.c_str())));
    }
    if (kind < 63) return prepared_step(h);
    if (kind < 69) return batch_step(h);
    if (kind < 72) return export_step(h);
    if (kind < 77) {  // named retrieval
      const std::string word = kWords[below(6)];
      const std::string got = hit_ids(answer(zq_retrieve(db, retrieval_request(word).c_str())));
      const std::optional<State> view = read_view(h);
      const std::string what = "retrieve '" + word + "' through ft";
      if (!view) {
        note("h" + std::to_string(h) + ": " + what + " -> " + got + " (not checked)");
        return true;
      }
      return expect(h, what, got, expected_hit_ids(*view, word));
    }
    if (kind < 81) return stream_step(h);
    if (kind < 87) return child_commit_step();
    if (kind < 94) return child_death_step();
    if (kind < 97) {  // zq_in_transaction
      return expect(h, "in transaction", std::to_string(zq_in_transaction(db)),
                    m.in_transaction ? "1" : "0");
    }
    // Close and open again; a transaction left open is rolled back by the close. An open takes
    // the workspace lock too: while another handle holds a transaction, one more handle is
    // refused and h stays as it is.
    if (another_holds(h)) {
      const std::string got = Handle(zq_open_dev(dir_.c_str())) ? "opened" : "error: " + last_error();
      return check_write(h, "open one more handle", got, nullptr);
    }
    note("h" + std::to_string(h) + ": close");
    m.db.reset();
    if (holder_ == h) holder_ = -1;
    return open_handle(h);
  }

  bool transaction_step(int h) {
    HandleModel& m = handles_[static_cast<size_t>(h)];
    ZqDatabase* db = m.db.get();
    if (!m.in_transaction) {
      const std::string got = zq_begin_transaction(db) == 1 ? "begun" : "error: " + last_error();
      if (another_holds(h)) return check_write(h, "BEGIN", got, nullptr);
      if (!expect(h, "BEGIN", got, "begun")) return false;
      m.in_transaction = true;
      m.pending = committed_;
      m.seen = committed_;
      holder_ = h;
      return true;
    }
    if (chance(60)) {
      const std::string got =
          zq_commit_transaction(db) == 1 ? "committed" : "error: " + last_error();
      if (!expect(h, "COMMIT", got, "committed")) return false;
      committed_ = m.pending;
      commit_logged();
    } else {
      const std::string got =
          zq_rollback_transaction(db) == 1 ? "rolled back" : "error: " + last_error();
      if (!expect(h, "ROLLBACK", got, "rolled back")) return false;
    }
    m.in_transaction = false;
    m.seen = committed_;
    holder_ = -1;
    return true;
  }

  bool prepared_step(int h) {
    ZqDatabase* db = handles_[static_cast<size_t>(h)].db.get();
    const uint64_t which = below(prepared_.size());
    ZqStatement* stmt = prepared_[which];
    const int64_t id = some_id();
    const std::string value = some_value();
    switch (which) {
      case 0: {
        const std::string params = "[" + std::to_string(id) + ",\"" + value + "\"]";
        return check_write(h, "prepared INSERT INTO t0 " + params,
                           answer(zq_stmt_execute(stmt, db, params.c_str())),
                           insert_effect("t0", {{id, value}}));
      }
      case 1:
        return read(h, "t1", "prepared SELECT FROM t1",
                    answer(zq_stmt_execute(stmt, db, "[]")));
      case 2: {
        const std::string params = "[" + std::to_string(id) + "]";
        return check_write(h, "prepared DELETE FROM docs " + params,
                           answer(zq_stmt_execute(stmt, db, params.c_str())),
                           change_effect(kDocs, true, id, false, ""));
      }
      default: {
        const std::string params = "[\"" + value + "\"," + std::to_string(id) + "]";
        return check_write(h, "prepared UPDATE t2 " + params,
                           answer(zq_stmt_execute(stmt, db, params.c_str())),
                           change_effect("t2", false, id, true, value));
      }
    }
  }

  // A batch of two to four runs, all or nothing; often one run fails (a duplicate id or a
  // missing table).
  bool batch_step(int h) {
    HandleModel& m = handles_[static_cast<size_t>(h)];
    const std::string table = some_table();
    const size_t n = 2 + below(3);
    std::string sql;
    std::string batch = "[";
    Effect effect;
    if (chance(70)) {
      std::vector<Row> rows = some_rows(n);
      sql = "INSERT INTO " + table + " VALUES (?, ?)";
      for (const Row& row : rows) {
        batch += (batch.size() > 1 ? ",[" : "[") + std::to_string(row.first) + ",\"" +
                 row.second + "\"]";
      }
      effect = insert_effect(table, rows);
    } else {
      sql = "DELETE FROM " + table + " WHERE id = ?";
      std::vector<int64_t> ids;
      for (size_t i = 0; i < n; ++i) {
        ids.push_back(some_id());
        batch += (batch.size() > 1 ? ",[" : "[") + std::to_string(ids.back()) + "]";
      }
      effect = [table, ids](State& state) -> std::string {
        size_t total = 0;
        for (int64_t id : ids) {
          const std::string got = change_effect(table, true, id, false, "")(state);
          if (got.starts_with("error")) return got;
          total += std::stoul(got.substr(11));
        }
        return mutated(total);
      };
    }
    batch += "]";
    const std::string got = answer(zq_execute_many(m.db.get(), sql.c_str(), batch.c_str()));
    const std::string what = "batch " + sql + " " + batch;
    if (m.in_transaction) return expect(h, what, got, kBatchInTransaction);
    return check_write(h, what, got, effect);
  }

  // An export publishes what its handle holds, so outside a transaction of its own it needs the
  // workspace lock like a write.
  bool export_step(int h) {
    ZqDatabase* db = handles_[static_cast<size_t>(h)].db.get();
    const std::vector<uint8_t> image = export_bytes(db);
    if (another_holds(h)) {
      return check_write(h, "export", image.empty() ? "error: " + last_error() : "an image",
                         nullptr);
    }
    if (image.empty()) {
      return expect(h, "export", "error: " + last_error(), "an image");
    }
    const State view = *read_view(h);
    Handle imported(zq_import(image.data(), image.size()));
    if (!imported) {
      return expect(h, "export and import", "error: " + last_error(), "a database");
    }
    std::string got;
    std::string want;
    for (const char* table : {"t0", "t1", "t2", kDocs}) {
      const std::string sql = std::string("SELECT id, v FROM ") + table + " ORDER BY id";
      got += answer(zq_query(imported.get(), sql.c_str())) + " ";
      want += rows_answer(view, table) + " ";
    }
    return expect(h, "export", got, want);
  }

  // With the log on: the stream after what was checked holds exactly the commits since, and the
  // status of a handle that may load the catalog names the head.
  bool stream_step(int h) {
    HandleModel& m = handles_[static_cast<size_t>(h)];
    if (!log_on_) {
      return expect(h, "changes since 0", answer(zq_changes_since(m.db.get(), 0, 4096)), "[]");
    }
    const std::string records =
        answer(zq_changes_since(m.db.get(), stream_cursor_, 4096));
    std::string got;
    const std::string key = R"({"schema_version":1,"sequence":)";
    for (size_t at = records.find(key); at != std::string::npos; at = records.find(key, at + 1)) {
      got += " " + records.substr(at + key.size(), records.find(',', at + key.size()) -
                                                       at - key.size());
    }
    if (records.starts_with("error")) got = records;
    std::string want;
    for (uint64_t s = stream_cursor_ + 1; s <= log_head_; ++s) want += " " + std::to_string(s);
    if (!expect(h, "changes since " + std::to_string(stream_cursor_), got, want)) return false;
    stream_cursor_ = log_head_;
    // The status names the head of the handle's catalog: checked after a read that loads it.
    if (another_holds(h)) return true;
    const std::string sql = "SELECT id, v FROM docs ORDER BY id";
    if (!read(h, kDocs, sql, answer(zq_query(m.db.get(), sql.c_str())))) return false;
    const std::string status = answer(zq_commit_log_status(m.db.get()));
    return expect(h, "commit log status", status.substr(0, status.find(',')),
                  R"({"head_sequence":)" + std::to_string(log_head_));
  }

  // A forked process opens the workspace and commits an INSERT, outside a transaction or in one
  // of its own.
  bool child_commit_step() {
    const std::string table = some_table();
    const std::vector<Row> rows = some_rows(1 + below(2));
    const std::string sql = "INSERT INTO " + table + " VALUES " + values_sql(rows);
    const bool explicit_transaction = chance(40);
    State view = committed_;
    const std::string want =
        holder_ != -1 ? std::string(kLockConflict) : insert_effect(table, rows)(view);
    const std::string dir = dir_;
    const int status = run_in_child([&] {
      Handle db(zq_open_dev(dir.c_str()));
      std::string got;
      if (!db) {
        got = "error: " + last_error();
        if (holder_ != -1 && got.starts_with(kLockConflict)) return 0;
        std::fprintf(stderr, "child: open -> %s\n", got.c_str());
        return 2;
      }
      if (explicit_transaction) {
        if (zq_begin_transaction(db.get()) != 1) {
          got = "error: " + last_error();
        } else {
          got = answer(zq_query(db.get(), sql.c_str()));
          const bool ok = zq_commit_transaction(db.get()) == 1;
          if (!ok) got = "commit failed: " + last_error();
        }
      } else {
        got = answer(zq_query(db.get(), sql.c_str()));
      }
      if (holder_ != -1 ? got.starts_with(kLockConflict) : got == want) return 0;
      std::fprintf(stderr, "child: %s -> %s, expected %s\n", sql.c_str(), got.c_str(),
                   want.c_str());
      return 1;
    });
    note(std::string("child: ") + (explicit_transaction ? "BEGIN; " : "") + sql + " -> " +
         want + " (exit " + std::to_string(status) + ")");
    if (status != 0) return fail("child commit exited with " + std::to_string(status));
    if (holder_ != -1) return true;
    if (!want.starts_with("error") || explicit_transaction) {
      committed_ = std::move(view);
      commit_logged();
    }
    return true;
  }

  // A forked process opens the workspace, begins, writes and dies (exits or is killed) without
  // committing or closing; nothing it wrote may stay.
  bool child_death_step() {
    std::vector<std::string> writes;
    for (uint64_t n = 1 + below(3); n > 0; --n) {
      switch (below(4)) {
        case 0:
          writes.push_back(std::string("DROP TABLE ") + kDropped[below(3)]);
          break;
        case 1:
          writes.push_back(std::string("CREATE TABLE ") + kDropped[below(3)] + " (id UNIQUE, v)");
          break;
        case 2:
          writes.push_back("UPDATE " + some_table() + " SET v = 'lost' WHERE id > 0");
          break;
        default:
          writes.push_back("INSERT INTO " + some_table() + " VALUES " +
                           values_sql({{100 + some_id(), "lost"}}));
      }
    }
    const bool killed = chance(50);
    const std::string dir = dir_;
    const int status = run_in_child([&] {
      ZqDatabase* db = zq_open_dev(dir.c_str());
      if (db == nullptr) {
        if (("error: " + last_error()).starts_with(kLockConflict)) return 3;
        std::fprintf(stderr, "child: open -> %s\n", last_error().c_str());
        return 2;
      }
      if (zq_begin_transaction(db) != 1) {
        return ("error: " + last_error()).starts_with(kLockConflict) ? 3 : 4;
      }
      for (const std::string& sql : writes) zq_string_free(zq_query(db, sql.c_str()));
      if (killed) ::kill(::getpid(), SIGKILL);
      ::_exit(9);
    });
    std::string what = "child dies inside a transaction (" +
                       std::string(killed ? "killed" : "exits") + "):";
    for (const std::string& sql : writes) what += " " + sql + ";";
    note(what + " exit " + std::to_string(status));
    const int want = holder_ != -1 ? 3 : killed ? -1 : 9;
    if (status != want) {
      return fail("the dying child exited with " + std::to_string(status) + ", expected " +
                  std::to_string(want));
    }
    return true;
  }

  bool check_final() {
    step_ = steps_;
    for (size_t h = 0; h < handles_.size(); ++h) {
      note("h" + std::to_string(h) + ": close");
      handles_[h].db.reset();
    }
    holder_ = -1;
    handles_.resize(1);
    if (!open_handle(0)) return false;
    ZqDatabase* db = handles_[0].db.get();
    for (const char* table : {"t0", "t1", "t2", kDocs, kMissing}) {
      const std::string sql = std::string("SELECT id, v FROM ") + table + " ORDER BY id";
      if (!read(0, table, sql, answer(zq_query(db, sql.c_str())))) return false;
    }
    for (const char* word : kWords) {
      if (!expect(0, std::string("retrieve '") + word + "' through ft",
                  hit_ids(answer(zq_retrieve(db, retrieval_request(word).c_str()))),
                  expected_hit_ids(committed_, word))) {
        return false;
      }
    }
    if (!log_on_) return true;
    stream_cursor_ = 0;
    return stream_step(0);
  }

  const std::string dir_;
  const uint64_t seed_;
  const LogMode mode_;
  const int steps_;
  std::mt19937_64 rng_;
  std::vector<HandleModel> handles_;
  std::vector<ZqStatement*> prepared_;
  State committed_;
  int holder_ = -1;  // the handle holding a transaction, or -1
  bool log_on_ = false;
  uint64_t log_head_ = 0;
  uint64_t stream_cursor_ = 0;
  int switch_at_ = 0;
  int step_ = 0;
  std::vector<std::string> log_;
  std::string failure_;
};

// The seeds to run: ZQ_MODEL_SEED=N alone, ZQ_MODEL_SEEDS=N for 1..N, else the suite's own.
std::vector<uint64_t> seeds() {
  if (const char* one = std::getenv("ZQ_MODEL_SEED")) return {std::stoull(one)};
  uint64_t count = 3;
  if (const char* many = std::getenv("ZQ_MODEL_SEEDS")) count = std::stoull(many);
  std::vector<uint64_t> out;
  for (uint64_t s = 1; s <= count; ++s) out.push_back(s);
  return out;
}

int steps() {
  const char* text = std::getenv("ZQ_MODEL_STEPS");
  return text != nullptr ? std::stoi(text) : 100;
}

class SeveralHandlesModel : public ScratchTest, public ::testing::WithParamInterface<LogMode> {};

TEST_P(SeveralHandlesModel, EveryHandleAndEveryReopenHoldsExactlyTheAcknowledgedWrites) {
  for (uint64_t seed : seeds()) {
    const std::string dir = at("ws" + std::to_string(seed)).string();
    ModelRun run(dir, seed, GetParam(), steps());
    if (!run.run()) {
      ADD_FAILURE() << run.report() << "replay: ZQ_MODEL_SEED=" << seed
                    << " zq_ffi_tests --gtest_filter='*SeveralHandlesModel*/"
                    << mode_name(GetParam()) << "'";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Logs, SeveralHandlesModel,
                         ::testing::Values(LogMode::Off, LogMode::On, LogMode::SwitchedOn),
                         [](const ::testing::TestParamInfo<LogMode>& info) {
                           return std::string(mode_name(info.param));
                         });

}  // namespace
}  // namespace zq_ffi_test
