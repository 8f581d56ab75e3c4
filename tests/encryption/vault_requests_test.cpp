// The vault's requests on an open handle: the query's refusals, the batch's all-or-nothing
// write-back, backup, retrieval through the vault, the request bounds at n and n + 1, and the
// order of the checks on a poisoned handle. Raw keys throughout.
#include "encryption/vault_requests.h"

#include <string>

#include "encryption/vault_image.h"
#include "support/error_text.h"
#include "vault_fixture.h"

namespace zq {
namespace {

using testing::error_text;
using namespace testing_vault;

// Every action on a poisoned handle gets this text, but only after the request text and its
// parameters pass their own checks.
const char kPoisoned[] =
    "transaction outcome is unknown: reopen the vault before further operations";
// One text covers too many commands, no commands, and a batch statement over the byte limit.
const char kBatchBounds[] =
    "query resource limit exceeded: vault batch requires 1..=256 bounded statements";
// The single refusal for INSERT, EXPLAIN, a join, DELETE and DROP sent as a query.
const char kNeedsSelect[] =
    "query parse error: vault query requires SELECT; use a transaction for writes";

// A JSON string literal of plain text (no quotes or backslashes in the tests' SQL).
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// `params` is raw JSON spliced in verbatim, so tests can pass nested or out-of-range values. The
// default "[]" binds nothing.
std::string query_request(const std::string& sql, const std::string& params = "[]") {
  return R"({"action":"query","sql":)" + quoted(sql) + R"(,"params":)" + params + "}";
}

// Object-form commands without params. An empty vector yields "commands":[], which the vault
// refuses.
std::string batch_request(const std::vector<std::string>& statements) {
  std::string out = R"({"action":"batch","commands":[)";
  for (size_t i = 0; i < statements.size(); ++i) {
    if (i) out += ',';
    out += "{\"sql\":" + quoted(statements[i]) + "}";
  }
  return out + "]}";
}

// Each test starts from a fresh vault created under key_secret(1). It holds table t with rows
// (1,'one') and (2,'two'), written by one three-statement batch.
class VaultRequestsTest : public testing_platform::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    Result<std::unique_ptr<VaultHandle>> created = create_vault(vault(), key_secret(1));
    ASSERT_TRUE(created) << error_text(created);
    handle_ = std::move(*created);
    // If the seeding batch does not commit, the test stops here rather than running on an empty
    // vault.
    ASSERT_EQ(request(batch_request({"CREATE TABLE t (id INT, name TEXT)",
                                     "INSERT INTO t VALUES (1, 'one')",
                                     "INSERT INTO t VALUES (2, 'two')"})),
              R"({"committed":true,"statements":3})");
  }

  std::string vault() const { return at("v.zqvault").string(); }

  // The answer, or the error's display text.
  std::string request(const std::string& text) {
    // Both outcomes become one string, so each test compares an answer or a refusal with a single
    // EXPECT_EQ.
    Result<std::string> answer = handle_vault_request(handle_.get(), text.c_str());
    return answer ? *answer : format_error(answer.error());
  }
  // ORDER BY fixes the row order so the JSON text can be compared exactly.
  std::string ids() { return request(query_request("SELECT id FROM t ORDER BY id")); }

  // Lists every name in the scratch directory except the vault and its lock file. Tests use it to
  // show that requests leave no extra files.
  std::vector<std::string> stray_files() const {
    std::vector<std::string> names;
    for (const std::string& name : names_in(dir_)) {
      if (name != "v.zqvault" && name != "v.zqvault.zqlock") names.push_back(name);
    }
    return names;
  }

  std::unique_ptr<VaultHandle> handle_;
};

TEST_F(VaultRequestsTest, BatchCommitsWritesBackAndReopens) {
  // Insert id 3 and delete id 1 in one batch, leaving ids 2 and 3.
  EXPECT_EQ(request(batch_request({"INSERT INTO t VALUES (3, 'three')", "DELETE FROM t WHERE id = 1",
                                   "SELECT a.id FROM t a JOIN t b ON a.id = b.id"})),
            R"({"committed":true,"statements":3})");
  EXPECT_EQ(ids(), R"({"columns":["id"],"rows":[[2],[3]]})");
  // The handle is dropped before the file is reopened with the same key. The rows read next
  // therefore come from the rewritten file.
  drop_vault_handle(std::move(handle_));
  Result<std::unique_ptr<VaultHandle>> reopened = open_vault(vault(), key_secret(1));
  ASSERT_TRUE(reopened) << error_text(reopened);
  handle_ = std::move(*reopened);
  EXPECT_EQ(ids(), R"({"columns":["id"],"rows":[[2],[3]]})");
  EXPECT_TRUE(stray_files().empty());
}

// Each case fails at a different point: a missing table after two good inserts, a COMMIT inside
// the batch, and a plain SELECT.
TEST_F(VaultRequestsTest, FailedBatchChangesNeitherTheFileNorTheHandle) {
  struct Case {
    std::vector<std::string> statements;
    const char* error;
  };
  const Case cases[] = {
      {{"INSERT INTO t VALUES (3, 'x')", "INSERT INTO t VALUES (4, 'y')",
        "INSERT INTO missing VALUES (1)"},
       "table not found: missing"},
      {{"INSERT INTO t VALUES (3, 'x')", "COMMIT"},
       "transaction error: transaction callback changed the transaction state"},
      {{"INSERT INTO t VALUES (3, 'x')", "SELECT id FROM t"},
       "query parse error: use query for SELECT, not a write batch"},
  };
  for (const Case& c : cases) {
    // Capture the file bytes and the handle's digest before the request, for comparison
    // afterwards.
    const std::vector<uint8_t> file = file_bytes(vault());
    const Digest digest = handle_->digest;
    // rfind at 0 tests only a prefix, since the refusal may go on past the expected text.
    EXPECT_EQ(request(batch_request(c.statements)).rfind(c.error, 0), 0u)
        << request(batch_request(c.statements));
    EXPECT_EQ(file_bytes(vault()), file);
    EXPECT_EQ(handle_->digest, digest);
    EXPECT_FALSE(handle_->poisoned);
    // Inserts that ran earlier in the failed batch are not visible: the rows are still 1 and 2.
    EXPECT_EQ(ids(), R"({"columns":["id"],"rows":[[1],[2]]})");
    EXPECT_TRUE(stray_files().empty());
  }
}

TEST_F(VaultRequestsTest, QueryRunsOnlyASingleTableSelect) {
  // The `?` is bound from "[2]", so only row 2's name is returned.
  EXPECT_EQ(request(query_request("SELECT name FROM t WHERE id = ?", "[2]")),
            R"({"columns":["name"],"rows":[["two"]]})");
  for (const char* sql :
       {"INSERT INTO t VALUES (9, 'nine')", "EXPLAIN SELECT id FROM t",
        "SELECT a.id FROM t a JOIN t b ON a.id = b.id", "DELETE FROM t WHERE id = 1", "DROP TABLE t"}) {
    EXPECT_EQ(request(query_request(sql)), kNeedsSelect) << sql;
  }
  // Shows that the refused writes and DROP changed nothing.
  EXPECT_EQ(ids(), R"({"columns":["id"],"rows":[[1],[2]]})");
  // A nested array as a parameter is refused, even though the SQL is a valid SELECT.
  EXPECT_EQ(request(query_request("SELECT id FROM t", "[[1]]")),
            "query parse error: array and object parameters are not supported");
}

// Each bound is tried at exactly its size, then at one more.
TEST_F(VaultRequestsTest, BoundsHoldAtTheirLimitAndRefuseOneMore) {
  // A request of exactly 1 MiB (white space after the value) is read.
  std::string inspect = R"({"action":"inspect"})";
  // Padding with spaces after the JSON value keeps the text valid while only its length grows.
  inspect.resize(kMaxVaultRequestBytes, ' ');
  EXPECT_EQ(request(inspect).rfind("{\"format_version\":", 0), 0u);
  inspect.push_back(' ');
  EXPECT_EQ(request(inspect), "query resource limit exceeded: vault request exceeds 1 MiB");

  // 256 parameters, then 257.
  auto in_list = [](size_t n) {
    std::string sql = "SELECT id FROM t WHERE id IN (?";
    std::string params = "[1";
    for (size_t i = 1; i < n; ++i) {
      sql += ",?";
      params += ",2";
    }
    return query_request(sql + ")", params + "]");
  };
  EXPECT_EQ(request(in_list(256)), R"({"columns":["id"],"rows":[[1],[2]]})");
  EXPECT_EQ(request(in_list(257)), "query resource limit exceeded: at most 256 parameters");

  // Statements of 65,536 bytes, then 65,537, in a query and in a batch.
  std::string select = "SELECT id FROM t WHERE id = 1";
  // Trailing spaces pad the SQL to exactly the statement limit without changing what it selects.
  select.resize(kMaxVaultStatementBytes, ' ');
  EXPECT_EQ(request(query_request(select)), R"({"columns":["id"],"rows":[[1]]})");
  std::string insert = "INSERT INTO t VALUES (3, 'x')";
  insert.resize(kMaxVaultStatementBytes, ' ');
  EXPECT_EQ(request(batch_request({insert})), R"({"committed":true,"statements":1})");
  select.push_back(' ');
  insert.push_back(' ');
  // A query over the statement limit gets its own text, not the batch bounds text.
  EXPECT_EQ(request(query_request(select)),
            "query resource limit exceeded: vault query limits exceeded");
  EXPECT_EQ(request(batch_request({insert})), kBatchBounds);

  // 256 commands, then 257 and none.
  std::vector<std::string> many(kMaxVaultBatchCommands, "INSERT INTO t VALUES (4, 'x')");
  EXPECT_EQ(request(batch_request(many)), R"({"committed":true,"statements":256})");
  many.push_back(many.back());
  EXPECT_EQ(request(batch_request(many)), kBatchBounds);
  EXPECT_EQ(request(batch_request({})), kBatchBounds);
  // 259 is the 2 seeded rows, plus the padded insert of id 3, plus 256 inserts of id 4. Every
  // refused request added nothing.
  EXPECT_EQ(request(query_request("SELECT COUNT(*) FROM t")),
            R"({"columns":["count"],"rows":[[259]]})");
}

TEST_F(VaultRequestsTest, BackupWritesAVerifiedNewFileOnly) {
  const std::string copy = at("copy.vault").string();
  // The answer reports the copy as verified.
  EXPECT_EQ(request(R"({"action":"backup","path":)" + quoted(copy) + "}"), R"({"verified":true})");
  // The copy is readable and writable by its owner only.
  EXPECT_EQ(permission_bits(copy), 0600u);
  EXPECT_NE(file_bytes(copy), file_bytes(vault()));  // fresh salt and nonce
  // The copy opens with the handle's own secret and holds the same 2 rows.
  Result<Database> opened = open_vault_image(file_bytes(copy), handle_->secret);
  ASSERT_TRUE(opened) << error_text(opened);
  EXPECT_EQ(count_rows(*opened), 2);

  // A second backup to an existing path fails with EEXIST and leaves the existing copy's bytes as
  // they were.
  const std::vector<uint8_t> before = file_bytes(copy);
  EXPECT_EQ(request(R"({"action":"backup","path":)" + quoted(copy) + "}"),
            "i/o error: File exists (os error 17)");
  EXPECT_EQ(file_bytes(copy), before);
  // An empty path, a trailing slash, "/.." and "/." all lack a file name. Each is refused.
  for (const std::string& path : {std::string(), dir_.string() + "/", dir_.string() + "/..",
                                  dir_.string() + "/."}) {
    EXPECT_EQ(request(R"({"action":"backup","path":)" + quoted(path) + "}"),
              "data corruption: encrypted snapshot: vault requires a file name")
        << path;
  }
  // A relative path names a file in the current directory.
  const fs::path cwd = fs::current_path();
  // The working directory is restored right after the request and before any check.
  fs::current_path(dir_);
  const std::string relative = request(R"({"action":"backup","path":"rel.vault"})");
  fs::current_path(cwd);
  EXPECT_EQ(relative, R"({"verified":true})");
  EXPECT_TRUE(fs::is_regular_file(at("rel.vault")));
  // The count shows that neither the duplicate nor the refused paths left a file behind.
  EXPECT_EQ(names_in(dir_).size(), 4u);  // the vault, its lock file and the two backups
}

TEST_F(VaultRequestsTest, RetrieveRunsOnTheDecryptedDatabaseAndTheLastRepeatedKeyWins) {
  // `query` appears twice and the later value, "two", is used. So id 2 is found and id 1 is not.
  const std::string retrieve =
      R"({"action":"retrieve","request":{"kind":"full_text","sql":"SELECT id, name FROM t",)"
      R"("id_column":"id","text_columns":["name"],"query":"one","query":"two","limit":5}})";
  const std::string answer = request(retrieve);
  // A successful retrieval answers with a JSON array of objects.
  EXPECT_EQ(answer.rfind("[{", 0), 0u) << answer;
  EXPECT_NE(answer.find("\"id\":\"2\""), std::string::npos) << answer;
  EXPECT_EQ(answer.find("\"id\":\"1\""), std::string::npos) << answer;
  // The position counts within the inner request object: in {"kind":"none"}, column 14 is the
  // closing quote of "none". The prefix is "query parse error", not "manifest error".
  EXPECT_EQ(request(R"({"action":"retrieve","request":{"kind":"none"}})"),
            "query parse error: unknown variant `none`, expected one of `hybrid`, `full_text`, "
            "`vector` at line 1 column 14");
}

// A batch moves the database through an image and back, so a persistent retrieval index must come
// through that copy, kept current by later batches, and through a reopen.
TEST_F(VaultRequestsTest, PersistentIndexSurvivesBatchesAndReopen) {
  // Creates a persistent full-text index named ft on `name`.
  ASSERT_EQ(request(batch_request(
                {"CREATE INDEX ft ON t USING FULLTEXT (name) WITH (id_column = 'id')"})),
            R"({"committed":true,"statements":1})");
  const std::string named =
      R"({"action":"retrieve","request":{"kind":"full_text","sql":"SELECT id, name FROM t",)"
      R"("id_column":"id","text_columns":["name"],"index":"ft","query":"three","limit":5}})";
  // No row contains "three" yet, so the named index returns an empty list.
  EXPECT_EQ(request(named), "[]");
  ASSERT_EQ(request(batch_request({"INSERT INTO t VALUES (3, 'three')"})),
            R"({"committed":true,"statements":1})");
  // The index found id 3, so the batch kept it current.
  const std::string after_insert = request(named);
  EXPECT_NE(after_insert.find("\"id\":\"3\""), std::string::npos) << after_insert;
  drop_vault_handle(std::move(handle_));
  Result<std::unique_ptr<VaultHandle>> reopened = open_vault(vault(), key_secret(1));
  ASSERT_TRUE(reopened) << error_text(reopened);
  handle_ = std::move(*reopened);
  // After the reopen, the index gives the same answer text as before.
  EXPECT_EQ(request(named), after_insert);
}

TEST_F(VaultRequestsTest, PoisonedHandleRefusesEveryActionAfterTheRequestChecks) {
  // Another program replaces the file; the next batch finds it changed.
  put_bytes(vault(), file_bytes(vault()));  // same bytes: not a change
  {
    // A different database with 5 rows, sealed under the handle's own secret, gives a valid file
    // that differs from what the handle last wrote.
    Database other = database_with_rows(5);
    Result<std::vector<uint8_t>> sealed = seal_vault_image(other, handle_->secret);
    ASSERT_TRUE(sealed);
    put_bytes(vault(), *sealed);
  }
  // The batch finds the file changed, is refused, and leaves the handle poisoned.
  EXPECT_EQ(request(batch_request({"INSERT INTO t VALUES (3, 'x')"})),
            "transaction error: vault changed outside this handle; reopen it");
  // Every action is refused the same way, including inspect and a retrieve with an empty request.
  for (const std::string& text :
       {query_request("SELECT id FROM t"), batch_request({"INSERT INTO t VALUES (3, 'x')"}),
        std::string(R"({"action":"inspect"})"),
        R"({"action":"backup","path":)" + quoted(at("b.vault").string()) + "}",
        std::string(R"({"action":"retrieve","request":{}})")}) {
    EXPECT_EQ(request(text), kPoisoned) << text;
  }
  // The refused backup created no file.
  EXPECT_FALSE(fs::exists(at("b.vault")));
  // Checks of the request itself and the parameter conversion come first.
  EXPECT_EQ(request("{"), "manifest error: EOF while parsing an object at line 1 column 1");
  // 1e400 is out of range for a double. In this request text it occupies columns 46 to 50, so the
  // error points at column 50, the number's end.
  EXPECT_EQ(request(query_request("SELECT 1", "[1e400]")),
            "manifest error: number out of range at line 1 column 50");
  // An empty batch gets the bounds text, not kPoisoned, so the bounds check runs before the poison
  // check.
  EXPECT_EQ(request(batch_request({})), kBatchBounds);
}

TEST_F(VaultRequestsTest, ArgumentsAreCheckedBeforeTheText) {
  // A null handle is refused even when the request text is valid.
  EXPECT_EQ(error_text(handle_vault_request(nullptr, R"({"action":"inspect"})")),
            "query parse error: vault is closed");
  EXPECT_EQ(error_text(handle_vault_request(handle_.get(), nullptr)),
            "query parse error: invalid request");
  // 0xFF can never appear in UTF-8, so the text is refused before it is read as JSON.
  EXPECT_EQ(error_text(handle_vault_request(handle_.get(), "{\"action\":\"\xff\"}")),
            "query parse error: invalid request");
}

}  // namespace
}  // namespace zq
