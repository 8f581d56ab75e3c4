// Processes killed (SIGKILL) at random moments while they write outside a transaction on an
// unlogged workspace: single and multi-row INSERTs, UPDATEs, DELETEs, write batches, CREATE and
// DROP TABLE and CREATE INDEX, generated from a seed against a model of the tables. The child
// reports each acknowledged write through a pipe; the parent kills it after a random delay, then
// opens the workspace and must find every acknowledged write and nothing beyond the write in
// flight (which may be there or not). The parent then writes on its own handle and checks again,
// so a change the dead process left half made cannot surface with a later write; the next round
// starts from there.
//
// ZQ_KILL_ROUNDS=N sets the rounds (a handful by default), ZQ_KILL_SEED=N the seed. A failing
// round prints the seed, the round and the writes around the kill.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ffi/ffi_fixture.h"

namespace zq_ffi_test {
namespace {

using Table = std::map<int64_t, std::string>;
struct State {
  std::map<std::string, Table> tables;
  std::set<std::string> indexed;  // tables with a column index on v
};

constexpr const char* kTables[] = {"t", "x0", "x1", "x2"};  // t always exists

struct Write {
  std::string sql;
  std::string batch;  // a JSON array of parameter arrays: the write is zq_execute_many
  std::function<void(State&)> apply;
};

std::string text_for(std::mt19937_64& rng, int64_t id) {
  std::string text = "v" + std::to_string(id) + "-" + std::to_string(rng() % 1000);
  if (rng() % 4 == 0) {
    while (text.size() < 1000) text += " filler " + std::to_string(text.size());
  }
  return text;
}

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 10) : fallback;
}

// Generates writes that succeed on the state they are generated for, applying each to `model`.
class WriteSource {
 public:
  explicit WriteSource(uint64_t seed) : rng_(seed) {}

  Write next(State& model) {
    Write write = make(model);
    write.apply(model);
    return write;
  }

 private:
  uint64_t below(uint64_t n) { return rng_() % n; }

  std::string some_table(const State& model) {
    std::vector<std::string> names;
    for (const auto& [name, rows] : model.tables) names.push_back(name);
    return names[below(names.size())];
  }

  std::vector<std::pair<int64_t, std::string>> new_rows(size_t count) {
    std::vector<std::pair<int64_t, std::string>> rows;
    for (size_t i = 0; i < count; ++i) {
      const int64_t id = next_id_++;
      rows.emplace_back(id, text_for(rng_, id));
    }
    return rows;
  }

  static std::string values_sql(const std::vector<std::pair<int64_t, std::string>>& rows) {
    std::string out;
    for (const auto& [id, text] : rows) {
      out += (out.empty() ? "(" : ", (") + std::to_string(id) + ", '" + text + "')";
    }
    return out;
  }

  // An id of `table` in the model, or a fresh one when it is empty.
  int64_t some_row(const State& model, const std::string& table) {
    const Table& rows = model.tables.at(table);
    if (rows.empty()) return next_id_;
    auto it = rows.begin();
    std::advance(it, below(rows.size()));
    return it->first;
  }

  Write make(const State& model) {
    const std::string table = some_table(model);
    // Mostly single-row INSERTs and DELETEs, which publish without a transaction of their own;
    // the other writes run in one and are rarer, as they take longer.
    switch (below(20)) {
      case 0: {
        auto rows = new_rows(2 + below(2));
        return {"INSERT INTO " + table + " VALUES " + values_sql(rows), "", [=](State& s) {
                  for (const auto& [id, text] : rows) s.tables[table][id] = text;
                }};
      }
      case 1:
      case 2:
      case 3:
      case 4:
      case 5:
      case 6:
      case 7:
      case 8:
      case 9:
      case 10: {
        auto rows = new_rows(1);
        return {"INSERT INTO " + table + " VALUES " + values_sql(rows), "", [=](State& s) {
                  for (const auto& [id, text] : rows) s.tables[table][id] = text;
                }};
      }
      case 11:
      case 12:
      case 13:
      case 14: {
        const int64_t id = some_row(model, table);
        return {"DELETE FROM " + table + " WHERE id = " + std::to_string(id), "",
                [=](State& s) { s.tables[table].erase(id); }};
      }
      case 15: {
        auto rows = new_rows(3);
        std::string batch = "[";
        for (const auto& [id, text] : rows) {
          batch += (batch.size() > 1 ? ",[" : "[") + std::to_string(id) + ",\"" + text + "\"]";
        }
        return {"INSERT INTO " + table + " VALUES (?, ?)", batch + "]", [=](State& s) {
                  for (const auto& [id, text] : rows) s.tables[table][id] = text;
                }};
      }
      case 16: {
        const int64_t bound = next_id_ - static_cast<int64_t>(below(40));
        const std::string text = "u" + std::to_string(below(1000));
        return {"UPDATE " + table + " SET v = '" + text + "' WHERE id > " + std::to_string(bound),
                "", [=](State& s) {
                  for (auto& [id, v] : s.tables[table]) {
                    if (id > bound) v = text;
                  }
                }};
      }
      case 17: {
        const int64_t low = next_id_ - 60 + static_cast<int64_t>(below(50));
        const int64_t high = low + static_cast<int64_t>(below(8));
        return {"DELETE FROM " + table + " WHERE id >= " + std::to_string(low) +
                    " AND id <= " + std::to_string(high),
                "", [=](State& s) {
                  Table& rows = s.tables[table];
                  for (auto it = rows.lower_bound(low); it != rows.end() && it->first <= high;) {
                    it = rows.erase(it);
                  }
                }};
      }
      default: {
        const std::string name = kTables[1 + below(3)];
        if (!model.tables.count(name)) {
          return {"CREATE TABLE " + name + " (id INTEGER PRIMARY KEY, v TEXT)", "",
                  [=](State& s) { s.tables[name]; }};
        }
        if (!model.indexed.count(name) && below(2) == 0) {
          return {"CREATE INDEX ON " + name + " (v)", "",
                  [=](State& s) { s.indexed.insert(name); }};
        }
        return {"DROP TABLE " + name, "", [=](State& s) {
                  s.tables.erase(name);
                  s.indexed.erase(name);
                }};
      }
    }
  }

  std::mt19937_64 rng_;
  int64_t next_id_ = 1;
};

// The answer of a write: the JSON text, or "error: " and the last error.
std::string run_write(ZqDatabase* db, const Write& write) {
  char* out = write.batch.empty() ? zq_query(db, write.sql.c_str())
                                  : zq_execute_many(db, write.sql.c_str(), write.batch.c_str());
  return out != nullptr ? take(out) : "error: " + last_error();
}

// What a host reads of every table that may exist.
std::string read_tables(ZqDatabase* db) {
  std::string out;
  for (const char* name : kTables) {
    const std::string sql = std::string("SELECT id, v FROM ") + name + " ORDER BY id";
    char* rows = zq_query(db, sql.c_str());
    out +=
        std::string(name) + ": " + (rows != nullptr ? take(rows) : "error: " + last_error()) + "\n";
  }
  return out;
}

// The same from the model.
std::string model_tables(const State& model) {
  std::string out;
  for (const char* name : kTables) {
    auto table = model.tables.find(name);
    out += std::string(name) + ": ";
    if (table == model.tables.end()) {
      out += "error: table not found: " + std::string(name) + "\n";
      continue;
    }
    out += R"({"columns":["id","v"],"rows":[)";
    bool first = true;
    for (const auto& [id, v] : table->second) {
      out += (first ? "[" : ",[") + std::to_string(id) + ",\"" + v + "\"]";
      first = false;
    }
    out += "]}\n";
  }
  return out;
}

// Where a read differs from the model: each differing table with the text around its first
// difference (tables are too long to print whole); empty when they agree.
std::string difference(const std::string& found, const std::string& expected) {
  std::string out;
  size_t f = 0;
  size_t e = 0;
  while (f < found.size() || e < expected.size()) {
    const size_t f_end = std::min(found.find('\n', f), found.size());
    const size_t e_end = std::min(expected.find('\n', e), expected.size());
    const std::string a = found.substr(f, f_end - f);
    const std::string b = expected.substr(e, e_end - e);
    if (a != b) {
      size_t at = 0;
      while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
      const size_t from = at > 60 ? at - 60 : 0;
      out += "\n  found:    " + a.substr(0, a.find(':')) + ": ..." + a.substr(from, 160) +
             "\n  expected: " + b.substr(0, b.find(':')) + ": ..." + b.substr(from, 160);
    }
    f = f_end + 1;
    e = e_end + 1;
  }
  return out;
}

class UnloggedKill : public ScratchTest {};

TEST_F(UnloggedKill, AKilledWriterLosesAtMostTheWriteInFlight) {
  const uint64_t seed = env_number("ZQ_KILL_SEED", 1);
  const uint64_t rounds = env_number("ZQ_KILL_ROUNDS", 8);
  const std::string dir = (dir_ / "ws").string();
  std::mt19937_64 timing(seed * 7919 + 1);
  WriteSource source(seed);
  State model;
  {
    Db db(zq_open_dev(dir.c_str()));
    ASSERT_NE(db.get(), nullptr) << last_error();
    ASSERT_EQ(take(zq_query(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)")),
              R"({"done":true})");
    model.tables["t"];
    // A table of some size, so that each write outside a transaction rewrites a manifest of some
    // size; loaded in one transaction.
    ASSERT_EQ(zq_begin_transaction(db), 1) << last_error();
    for (int64_t id = -300; id < 0; ++id) {
      const std::string text = "seed " + std::to_string(id) + std::string(id % 2 ? 0 : 40, 'x');
      model.tables["t"][id] = text;
      ASSERT_EQ(
          take(zq_query(
              db, ("INSERT INTO t VALUES (" + std::to_string(id) + ", '" + text + "')").c_str())),
          R"({"mutated":1})");
    }
    ASSERT_EQ(zq_commit_transaction(db), 1) << last_error();
    for (int i = 0; i < 20; ++i) {
      const Write write = source.next(model);
      ASSERT_NE(run_write(db, write).rfind("error: ", 0), 0u) << write.sql;
    }
  }
  uint64_t killed_in_flight = 0;
  for (uint64_t round = 1; round <= rounds; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    // The writes of this round and the model after each: states[i] holds the first i writes.
    std::vector<Write> writes;
    std::vector<State> states = {model};
    for (int i = 0; i < 400; ++i) {
      State next = states.back();
      writes.push_back(source.next(next));
      states.push_back(std::move(next));
    }
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(channel[0]);
      ZqDatabase* db = zq_open_dev(dir.c_str());
      if (db == nullptr) ::_exit(2);
      for (uint32_t i = 0; i < writes.size(); ++i) {
        const std::string got = run_write(db, writes[i]);
        if (got.rfind("error: ", 0) == 0) {
          std::fprintf(stderr, "child: %s -> %s\n", writes[i].sql.c_str(), got.c_str());
          ::_exit(3);
        }
        if (::write(channel[1], &i, sizeof i) != sizeof i) ::_exit(4);
      }
      ::_exit(0);
    }
    ::close(channel[1]);
    std::this_thread::sleep_for(std::chrono::microseconds(1000 + timing() % 40000));
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    size_t acknowledged = 0;
    uint32_t index = 0;
    while (::read(channel[0], &index, sizeof index) == sizeof index) {
      ASSERT_EQ(index, acknowledged);
      ++acknowledged;
    }
    ::close(channel[0]);
    // Exit 3: a write of the child failed on what the previous rounds left (its error on stderr).
    ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
        << "the child exited with " << WEXITSTATUS(status) << " after " << acknowledged
        << " writes";
    const std::string in_flight =
        acknowledged < writes.size() ? writes[acknowledged].sql : "(none: all writes done)";
    SCOPED_TRACE(std::to_string(acknowledged) +
                 " writes acknowledged; in flight: " + in_flight.substr(0, 200));

    Db db(zq_open_dev(dir.c_str()));
    ASSERT_NE(db.get(), nullptr) << "the open after the kill failed: " << last_error();
    const std::string found = read_tables(db);
    if (found == model_tables(states[acknowledged])) {
      model = states[acknowledged];
    } else if (acknowledged < writes.size() && found == model_tables(states[acknowledged + 1])) {
      model = states[acknowledged + 1];
      ++killed_in_flight;
    } else {
      ADD_FAILURE() << "the open found neither the acknowledged writes nor those and the write in "
                       "flight:"
                    << difference(found, model_tables(states[acknowledged]));
      return;
    }
    // Writes on top of what the dead process left, through this handle and then read fresh.
    for (int i = 0; i < 6; ++i) {
      const Write write = source.next(model);
      ASSERT_NE(run_write(db, write).rfind("error: ", 0), 0u) << write.sql << ": " << last_error();
    }
    if (const std::string wrong = difference(read_tables(db), model_tables(model));
        !wrong.empty()) {
      ADD_FAILURE() << "the same handle after later writes:" << wrong;
    }
    Db fresh(zq_open_dev(dir.c_str()));
    ASSERT_NE(fresh.get(), nullptr) << last_error();
    if (const std::string wrong = difference(read_tables(fresh), model_tables(model));
        !wrong.empty()) {
      FAIL() << "a fresh open after later writes:" << wrong;
    }
  }
  // How often the write in flight was kept; printed, not asserted (it depends on timing).
  std::printf("%llu of %llu kills kept the write in flight\n",
              static_cast<unsigned long long>(killed_in_flight),
              static_cast<unsigned long long>(rounds));
}

}  // namespace
}  // namespace zq_ffi_test
