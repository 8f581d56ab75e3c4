// Persistent retrieval indexes across every way a catalog is read again: close and reopen of a
// workspace (with and without the commit log), image export, import and open, and the reload of
// ROLLBACK. Also the open's refusals (an envelope older than its table, a blob file that is a
// link or a directory) and publishes that fail on a limit inside a transaction.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "db/catalog/manifest.h"
#include "db/catalog/status_report.h"
#include "db/image/image.h"
#include "db/txn/transaction.h"
#include "db/txn/txn_workspace.h"
#include "platform/file_ops.h"
#include "retrieval/retrieval_envelope.h"
#include "storage/blob_store.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::error_text;
using testing::must_mutate;
using testing::must_run;
using testing::must_select;
using testing::run_sql;
using testing::TxnMode;

// What must survive a reload of one index: everything but the in-memory layout of its body,
// which is compared through its encoding.
struct IndexImage {
  RetrievalIndexDefinition definition;
  std::optional<Descriptor> published;
  uint64_t generation = 0;
  uint64_t rebuild_count = 0;
  std::map<int64_t, SourceEntry> sources;
  uint64_t source_bytes = 0;
  bool pending_write = false;
  std::vector<uint8_t> body;
  bool operator==(const IndexImage&) const = default;
};

std::map<std::string, IndexImage> images_of(const Database& db) {
  std::map<std::string, IndexImage> out;
  for (const auto& [name, index] : db.retrieval_indexes) {
    Result<std::vector<uint8_t>> body =
        std::holds_alternative<TextCorpus>(index.body)
            ? encode_text_corpus(std::get<TextCorpus>(index.body))
            : encode_vector_index(std::get<VectorIndex>(index.body));
    EXPECT_TRUE(body);
    out[name] = IndexImage{index.definition,    index.published,   index.generation,
                           index.rebuild_count, index.sources,     index.source_bytes,
                           index.pending_write, body ? *body : std::vector<uint8_t>{}};
  }
  return out;
}

std::string long_text(int i) {
  return "row number " + std::to_string(i) + " speaks of retrieval and of persistence";
}

class IndexPersistence : public testing::TxnWorkspaceTest {
 protected:
  void SetUp() override {
    TxnWorkspaceTest::SetUp();
    must_run(*db_, "CREATE TABLE v (id, emb)");
    must_run(*db_, "CREATE INDEX ft ON t USING FULLTEXT (b) WITH (id_column = 'a')");
    must_run(*db_,
             "CREATE INDEX vec ON v USING VECTOR (emb) WITH (id_column = 'id', dimensions = 3, "
             "metric = 'cosine')");
    for (int i = 2; i <= 6; ++i) {
      must_mutate(*db_, "INSERT INTO t VALUES (" + std::to_string(i) + ", '" + long_text(i) + "')");
      must_mutate(*db_, "INSERT INTO v VALUES (" + std::to_string(i) + ", '[" +
                            std::to_string(i) + ", 1, 0.5]')");
    }
    must_mutate(*db_, "UPDATE t SET b = 'changed text' WHERE a = 3");
    must_mutate(*db_, "DELETE FROM v WHERE id = 4");
  }

  Manifest manifest_on_disk() const {
    Result<std::vector<uint8_t>> text = read_file(ws() / "zq_manifest.json");
    EXPECT_TRUE(text);
    Result<Manifest> m = parse_manifest(*text);
    EXPECT_TRUE(m) << error_text(m);
    return *m;
  }

  void write_manifest(const Manifest& m) const {
    std::ofstream(ws() / "zq_manifest.json", std::ios::binary | std::ios::trunc)
        << serialize_manifest(m);
  }

  fs::path blob_path_of(const std::string& index) const {
    const Manifest m = manifest_on_disk();
    for (const Descriptor& d : m.retrieval_indexes) {
      if (d.definition.name == index) {
        return make_blob_path(ws(), *digest_from_hex(m.cas_hashes[d.cas_id]));
      }
    }
    ADD_FAILURE() << "no descriptor for " << index;
    return {};
  }

  std::string open_error() const { return error_text(open_workspace(ws())); }
};

TEST_P(IndexPersistence, SurvivesCloseAndReopen) {
  const auto before = images_of(*db_);
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before.at("ft").sources.size(), 6u);
  EXPECT_EQ(before.at("vec").sources.size(), 4u);
  EXPECT_FALSE(before.at("ft").pending_write);
  db_.reset();

  EXPECT_EQ(manifest_on_disk().format_version, 8);
  EXPECT_EQ(manifest_on_disk().retrieval_indexes.size(), 2u);
  std::optional<Database> again = open_db();
  ASSERT_TRUE(again);
  EXPECT_EQ(images_of(*again), before);
  // The status report lists both, published and not pending.
  Result<InspectReport> report = build_inspect_report(*again);
  ASSERT_TRUE(report) << error_text(report);
  const std::string text = serialize_inspect_report(*report);
  EXPECT_NE(text.find(R"("document_count":6,"source_bytes":)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("health":"healthy","pending_write":false,"rebuild_count":0})"),
            std::string::npos)
      << text;
  // And it keeps working: one more write, one more reopen.
  must_mutate(*again, "INSERT INTO t VALUES (7, 'seven')");
  const auto after_write = images_of(*again);
  EXPECT_EQ(after_write.at("ft").sources.size(), 7u);
  again.reset();
  std::optional<Database> third = open_db();
  ASSERT_TRUE(third);
  EXPECT_EQ(images_of(*third), after_write);
}

TEST_P(IndexPersistence, SurvivesImageExportImportAndOpen) {
  const auto before = images_of(*db_);
  Result<std::vector<uint8_t>> image = export_image(*db_);
  ASSERT_TRUE(image) << error_text(image);
  Result<Database> imported = import_image(*image);
  ASSERT_TRUE(imported) << error_text(imported);
  EXPECT_EQ(images_of(*imported), before);
  // The imported copy is writable and keeps its indexes current.
  must_mutate(*imported, "DELETE FROM t WHERE a = 2");
  EXPECT_EQ(imported->retrieval_indexes.at("ft").sources.size(), 5u);

  const fs::path file = dir_ / "copy.zqdb";
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(image->data()),
                                              static_cast<std::streamsize>(image->size()));
  Result<Database> opened = open_image(file);
  ASSERT_TRUE(opened) << error_text(opened);
  EXPECT_EQ(images_of(*opened), before);
}

TEST_P(IndexPersistence, RollbackReloadsThePublishedIndexes) {
  const auto before = images_of(*db_);
  ASSERT_TRUE(begin_transaction(*db_));
  must_mutate(*db_, "INSERT INTO t VALUES (20, 'twenty')");
  must_mutate(*db_, "UPDATE v SET emb = '[0, 0, 1]' WHERE id = 2");
  EXPECT_TRUE(db_->retrieval_indexes.at("ft").pending_write);
  must_run(*db_, "DROP INDEX vec");
  must_run(*db_, "CREATE INDEX ft2 ON t USING FULLTEXT (b) WITH (id_column = 'a')");
  ASSERT_EQ(error_text(rollback_transaction(*db_)), "<ok>");
  EXPECT_EQ(images_of(*db_), before);

  // A memory database rolls back through its snapshot the same way.
  Result<std::vector<uint8_t>> image = export_image(*db_);
  ASSERT_TRUE(image);
  Result<Database> memory = import_image(*image);
  ASSERT_TRUE(memory);
  const auto memory_before = images_of(*memory);
  ASSERT_TRUE(begin_transaction(*memory));
  must_mutate(*memory, "DELETE FROM t WHERE a = 5");
  must_run(*memory, "DROP INDEX ft");
  ASSERT_EQ(error_text(rollback_transaction(*memory)), "<ok>");
  EXPECT_EQ(images_of(*memory), memory_before);
}

TEST_P(IndexPersistence, AnEnvelopeOlderThanItsTableFailsTheOpen) {
  const Manifest older = manifest_on_disk();
  must_mutate(*db_, "INSERT INTO t VALUES (30, 'thirty')");
  db_.reset();
  // The workspace as it is, but with the index's descriptor pointing at its previous envelope.
  Manifest edited = manifest_on_disk();
  for (Descriptor& d : edited.retrieval_indexes) {
    if (d.definition.name == "ft") d = older.retrieval_indexes.front();
  }
  ASSERT_EQ(older.retrieval_indexes.front().definition.name, "ft");
  write_manifest(edited);
  EXPECT_EQ(open_error(),
            "data corruption: persistent retrieval: ft is stale or disagrees with its "
            "authoritative table");
}

TEST_P(IndexPersistence, ABlobFileThatIsALinkOrADirectoryIsASizeMismatch) {
  db_.reset();
  const fs::path blob = blob_path_of("vec");
  const fs::path saved = dir_ / "saved_blob";
  fs::copy_file(blob, saved);
  const std::string mismatch =
      "data corruption: persistent retrieval: vec blob/descriptor size mismatch";

  fs::remove(blob);
  fs::create_symlink(saved, blob);  // a link to a file of the right size and content
  EXPECT_EQ(open_error(), mismatch);

  fs::remove(blob);
  fs::create_directory(blob);
  EXPECT_EQ(open_error(), mismatch);

  fs::remove(blob);
  EXPECT_EQ(open_error().rfind("data corruption: persistent retrieval: vec: ", 0), 0u)
      << open_error();

  fs::copy_file(saved, blob);
  EXPECT_EQ(open_error(), "<ok>");
}

// 4,096 distinct terms: one such document is 4,096 of the 1,048,576 term entries an index may
// encode.
std::string wide_text() {
  std::string text;
  for (int t = 0; t < 4096; ++t) text += "w" + std::to_string(t) + " ";
  return text;
}

TEST_P(IndexPersistence, ATermEntryLimitFailsThePublishAndTheTransactionRollsBack) {
  must_run(*db_, "DROP INDEX vec");
  must_mutate(*db_, "DELETE FROM t WHERE a > 1");
  // 255 wide documents and 'one': 1,044,481 entries, under the limit.
  ASSERT_TRUE(begin_transaction(*db_));
  for (int i = 100; i < 355; ++i) {
    must_mutate(*db_, "INSERT INTO t VALUES (" + std::to_string(i) + ", '" + wide_text() + "')");
  }
  ASSERT_EQ(error_text(commit_transaction(*db_)), "<ok>");
  const auto before = images_of(*db_);
  const auto rows_before = must_select(*db_, "SELECT a FROM t");
  ASSERT_EQ(before.at("ft").sources.size(), 256u);

  const std::string limit =
      "query resource limit exceeded: persistent text term-entry limit exceeded";
  // One more wide document, autocommitted: its own transaction rolls back.
  EXPECT_EQ(error_text(run_sql(*db_, "INSERT INTO t VALUES (999, '" + wide_text() + "')")),
            limit);
  EXPECT_EQ(images_of(*db_), before);
  EXPECT_EQ(must_select(*db_, "SELECT a FROM t"), rows_before);

  // Inside an explicit transaction the failure comes at COMMIT; ROLLBACK then restores all.
  ASSERT_TRUE(begin_transaction(*db_));
  must_mutate(*db_, "INSERT INTO t VALUES (998, '" + wide_text() + "')");
  must_run(*db_, "CREATE INDEX other ON t USING FULLTEXT (b) WITH (id_column = 'a')");
  EXPECT_EQ(error_text(commit_transaction(*db_)), limit);
  if (db_->transaction.is_open()) {
    ASSERT_EQ(error_text(rollback_transaction(*db_)), "<ok>");
  }
  EXPECT_EQ(images_of(*db_), before);
  EXPECT_EQ(must_select(*db_, "SELECT a FROM t"), rows_before);

  db_.reset();
  std::optional<Database> again = open_db();
  ASSERT_TRUE(again);
  EXPECT_EQ(images_of(*again), before);
  EXPECT_EQ(must_select(*again, "SELECT a FROM t"), rows_before);
}

INSTANTIATE_TEST_SUITE_P(Modes, IndexPersistence,
                         ::testing::Values(TxnMode::Marker, TxnMode::Journal), testing::mode_name);

}  // namespace
}  // namespace zq

namespace zq {
namespace {

// Four vector indexes of 10,000 vectors of 409 dimensions take some 65.8 MB of envelopes; a
// fifth would pass 64 MiB. Its CREATE fails at the publish of its own transaction, which rolls
// back: the four stay as they were, the fifth is not there, and the database goes on.
TEST(RetrievalPayloadLimit, AFifthLargeIndexFailsItsPublishAndRollsBack) {
  Database db = open_memory();
  must_run(db, "CREATE TABLE v (id, emb)");
  std::string vector = "[";
  for (int c = 0; c < 409; ++c) vector += c == 0 ? "1" : ",0";
  vector += "]";
  ASSERT_TRUE(begin_transaction(db));
  for (int i = 0; i < 10000; ++i) {
    must_mutate(db, "INSERT INTO v VALUES (" + std::to_string(i) + ", '" + vector + "')");
  }
  auto create = [&](int n) {
    return run_sql(db, "CREATE INDEX v" + std::to_string(n) +
                           " ON v USING VECTOR (emb) WITH (id_column = 'id', dimensions = 409, "
                           "metric = 'squared_euclidean')");
  };
  for (int n = 1; n <= 4; ++n) ASSERT_EQ(error_text(create(n)), "<ok>");
  ASSERT_EQ(error_text(commit_transaction(db)), "<ok>");
  const auto before = images_of(db);
  ASSERT_EQ(before.size(), 4u);

  EXPECT_EQ(error_text(create(5)),
            "query resource limit exceeded: active retrieval payloads exceed 64 MiB");
  EXPECT_FALSE(db.transaction.is_open());
  EXPECT_EQ(images_of(db), before);
  must_mutate(db, "DELETE FROM v WHERE id = 7");
  EXPECT_EQ(db.retrieval_indexes.at("v1").sources.size(), 9999u);
}

}  // namespace
}  // namespace zq
