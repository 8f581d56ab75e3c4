// Handles used on several threads at once, through the exports only: each thread opens, writes,
// queries and closes workspaces and a vault of its own, and handles of its own on one workspace
// that all threads share, where a write refused because another handle holds the workspace lock
// is tried again. No commit may be lost and no thread may see another's failure.
//
// scripts/test.sh also builds this file alone under ThreadSanitizer (the zq_threads_tsan target),
// where any data race in the library, first use included, fails the run.
#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ffi_fixture.h"
#include "support/child_process.h"

namespace zq_ffi_test {
namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 2;
constexpr int kOwnRowsPerRound = 3;
constexpr char kLockedPrefix[] =
    "transaction error: workspace transaction is active in another handle or process";

// What one thread saw go wrong (empty: nothing). The threads report through this rather than
// through gtest assertions, which end only the function they are in.
class Problems {
 public:
  bool ok() const { return text_.empty(); }
  const std::string& text() const { return text_; }
  void add(const std::string& what) {
    if (text_.empty()) text_ = what + ": " + last_error();
  }

 private:
  std::string text_;
};

std::string count_rows(ZqDatabase* db, const std::string& table) {
  return take(zq_query(db, ("SELECT COUNT(*) FROM " + table).c_str()));
}

std::string count_answer(int n) {
  return R"({"columns":["count"],"rows":[[)" + std::to_string(n) + "]]}";
}

bool locked_by_another_handle() {
  return last_error().rfind(kLockedPrefix, 0) == 0;
}

// Runs `attempt` until it succeeds, again after each refusal for the workspace lock. A pause
// between tries lets the holder finish however slow its flushes are; the bound (about a minute)
// only keeps a lost lock from hanging the test.
template <typename Attempt>
bool retry_while_locked(Attempt attempt) {
  for (int tries = 0; tries < 60000; ++tries) {
    if (attempt()) return true;
    if (!locked_by_another_handle()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A workspace of the thread's own: a table with a full-text index, written in a transaction
// (several files flushed together) and searched, through a new handle each round.
void use_own_workspace(const fs::path& dir, int round, Problems& problems) {
  Db db(zq_open_dev(dir.c_str()));
  if (db.get() == nullptr) return problems.add("open own workspace");
  if (round == 0) {
    if (take(zq_query(db, "CREATE TABLE t (id INT, body TEXT)")) == "<null>") {
      return problems.add("create table");
    }
    if (take(zq_query(db, "CREATE INDEX ft ON t USING FULLTEXT (body) WITH (id_column = 'id')")) ==
        "<null>") {
      return problems.add("create full-text index");
    }
  }
  if (zq_begin_transaction(db) != 1) return problems.add("begin on own workspace");
  for (int i = 0; i < kOwnRowsPerRound; ++i) {
    const int id = round * kOwnRowsPerRound + i;
    const std::string params = "[" + std::to_string(id) + ", \"Ünïcode row " +
                               std::to_string(id) + " of round r" + std::to_string(round) + "\"]";
    if (take(zq_query_params(db, "INSERT INTO t VALUES (?, ?)", params.c_str())) == "<null>") {
      return problems.add("insert into own workspace");
    }
  }
  if (zq_commit_transaction(db) != 1) return problems.add("commit on own workspace");
  if (count_rows(db, "t") != count_answer((round + 1) * kOwnRowsPerRound)) {
    return problems.add("rows of own workspace: " + count_rows(db, "t"));
  }
  const std::string request =
      R"({"kind":"full_text","sql":"SELECT id, body FROM t","id_column":"id",)"
      R"("text_columns":["body"],"index":"ft","query":"ÜNÏCODE r)" +
      std::to_string(round) + R"(","limit":10})";
  const std::string hits = take(zq_retrieve(db, request.c_str()));
  if (hits.rfind("[{", 0) != 0) return problems.add("retrieve: " + hits);
}

// The workspace all threads share: the open, an autopublished insert and a transaction, each
// tried again while another thread's handle holds the lock.
void use_shared_workspace(const fs::path& dir, int thread, int round, Problems& problems) {
  ZqDatabase* opened = nullptr;
  if (!retry_while_locked([&] { return (opened = zq_open_dev(dir.c_str())) != nullptr; })) {
    return problems.add("open shared workspace");
  }
  Db db(opened);
  const std::string values =
      "(" + std::to_string(thread) + ", " + std::to_string(round) + ", '";
  const std::string single = "INSERT INTO s VALUES " + values + "single')";
  if (!retry_while_locked([&] { return take(zq_query(db, single.c_str())) != "<null>"; })) {
    return problems.add("autopublished insert into shared workspace");
  }
  if (!retry_while_locked([&] { return zq_begin_transaction(db) == 1; })) {
    return problems.add("begin on shared workspace");
  }
  const std::string in_transaction = "INSERT INTO s VALUES " + values + "in transaction')";
  if (take(zq_query(db, in_transaction.c_str())) == "<null>") {
    return problems.add("insert in shared transaction");
  }
  if (zq_commit_transaction(db) != 1) return problems.add("commit on shared workspace");
  if (take(zq_query(db, "SELECT COUNT(*) FROM s")).rfind(R"({"columns":["count"])", 0) != 0) {
    return problems.add("count shared rows");
  }
}

// A vault of the thread's own under a raw key: created, written, read back and closed.
void use_own_vault(const fs::path& path, int round, Problems& problems) {
  std::array<uint8_t, 32> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i + round);
  ZqVault* vault = zq_vault_open(path.c_str(), key.data(), key.size(), 0, 1);
  if (vault == nullptr) return problems.add("create vault");
  const std::string committed = take(zq_vault_request(
      vault, R"j({"action":"batch","commands":[{"sql":"CREATE TABLE v (id INT)"},)j"
             R"j({"sql":"INSERT INTO v VALUES (1)"}]})j"));
  const std::string rows =
      take(zq_vault_request(vault, R"({"action":"query","sql":"SELECT id FROM v"})"));
  if (committed != R"({"committed":true,"statements":2})") problems.add("vault batch " + committed);
  if (rows != R"({"columns":["id"],"rows":[[1]]})") problems.add("vault query " + rows);
  zq_vault_close(vault);
}

class ThreadedHandlesTest : public ScratchTest {};

TEST_F(ThreadedHandlesTest, ThreadsOpenWriteAndCloseOwnAndSharedWorkspacesWithoutLosingCommits) {
  // A child process creates the shared workspace, so that the threads make this process's first
  // calls into the library: whatever it sets up on first use, it sets up while they race.
  const fs::path shared = at("shared");
  ASSERT_EQ(zq::testing_platform::run_in_child([&] {
              Db db(zq_open_dev(shared.c_str()));
              if (db.get() == nullptr) return 1;
              return take(zq_query(db, "CREATE TABLE s (thread INT, round INT, how TEXT)")) ==
                             "<null>"
                         ? 2
                         : 0;
            }),
            0);
  std::vector<Problems> problems(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const fs::path own = at("own" + std::to_string(t));
      for (int round = 0; round < kRounds && problems[t].ok(); ++round) {
        use_own_workspace(own, round, problems[t]);
        if (problems[t].ok()) use_shared_workspace(shared, t, round, problems[t]);
        const fs::path vault = at("v" + std::to_string(t) + "_" + std::to_string(round));
        if (problems[t].ok()) use_own_vault(vault, round, problems[t]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(problems[t].ok()) << t << ": " << problems[t].text();

  Db db(zq_open_dev(shared.c_str()));
  ASSERT_NE(db.get(), nullptr) << last_error();
  EXPECT_EQ(count_rows(db, "s"), count_answer(kThreads * kRounds * 2));
  for (int t = 0; t < kThreads; ++t) {
    const std::string where = " WHERE thread = " + std::to_string(t);
    EXPECT_EQ(take(zq_query(db, ("SELECT COUNT(*) FROM s" + where).c_str())),
              count_answer(kRounds * 2))
        << t;
  }
}

}  // namespace
}  // namespace zq_ffi_test
