/*
 * Tests of opening a directory workspace, an in-memory database and an exported image, each
 * through the open call and then through reads, writes and publishes on the handle it returns.
 * Fixture tests work under the scratch directory `dir_` from ScratchDirTest, where `ws()` names a
 * path no test creates beforehand. The raw file helpers read and overwrite manifests, chunks and
 * images byte for byte, so a test can damage them on purpose. Expected errors are compared as
 * whole strings, or as prefixes where the message goes on with details the test does not pin down.
 */
#include "db/open/open.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db/access/table_scans.h"
#include "db/catalog/manifest.h"
#include "db/image/image.h"
#include "db/publish/publish.h"
#include "db/write/row_writes.h"
#include "journal/workspace_lock.h"
#include "platform/fault_injection.h"
#include "platform/file_ops.h"
#include "storage/column_index.h"
#include "support/database_fixture.h"
#include "support/error_text.h"
#include "support/scratch_dir.h"

namespace zq {
namespace {

namespace fs = std::filesystem;
using testing::create_table;
using testing::error_text;
using testing::TableSpec;
using testing::visible_rows;
using testing::where;

// The whole error text a read-only image handle gives for any mutation; both the row write and the
// page allocation below must match it exactly.
constexpr char kReadOnly[] = "database is read-only (production mode); mutations are not permitted";

// Reads the file as raw bytes until end of stream; a file that cannot be opened yields an empty
// string rather than an error.
std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's whole content in binary mode; the stream is a temporary, so it is closed and
// its bytes flushed before the next statement runs.
void put_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Builds the two-column row (integer, text) that both `items` (id, body) and `t` (a, b) take.
std::vector<Value> row(int64_t n, const std::string& text) {
  return {Value::integer(n), Value::text(text)};
}

// A schema using every stored feature: unique, not-null, defaults, checks, a long text per row.
void fill_sample(Database& db, int64_t rows) {
  // Row n gets a body of 40 + n % 7 copies of letter 'a' + n % 26, so n = 10 gives 43 copies of
  // 'k'; the reopen test checks exactly this value.
  TableSpec spec;
  spec.columns = {"id", "body"};
  spec.unique = {"id"};
  spec.not_null = {"id"};
  spec.defaults = {{"body", Value::text("none")}};
  spec.checks = {where("id >= 0")};
  create_table(db, "items", spec);
  create_table(db, "empty", {"x"});
  for (int64_t n = 0; n < rows; ++n) {
    // ASSERT in a void helper returns from fill_sample only, so the calling test goes on unless it
    // checks for a fatal failure itself.
    ASSERT_TRUE(append_row(db, "items", row(n, std::string(40 + n % 7, char('a' + n % 26)))));
  }
}

class OpenWorkspaceTest : public testing_platform::ScratchDirTest {
 protected:
  fs::path ws() const { return dir_ / "ws"; }
};

// A new workspace gets its empty manifest before any chunk or blob can be written, so that no
// interrupted first write leaves data without a manifest.
TEST_F(OpenWorkspaceTest, NewDirectoryOpensEmptyWithItsFirstManifest) {
  // Two levels that do not exist yet; the open must create both.
  auto db = open_workspace(ws() / "deeper");
  ASSERT_TRUE(db) << error_text(db);
  EXPECT_TRUE(fs::is_directory(ws() / "deeper" / "chunks"));
  EXPECT_TRUE(fs::is_empty(ws() / "deeper" / "chunks"));
  // The first manifest declares no pages and no tables, and the temporary manifest name is already
  // gone once the open returns.
  const std::string manifest = file_text(ws() / "deeper" / kManifestFileName);
  EXPECT_NE(manifest.find(R"("page_count":0)"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(R"("tables":[])"), std::string::npos) << manifest;
  EXPECT_FALSE(fs::exists(ws() / "deeper" / kManifestTempFileName));
  // A new workspace starts at format version 1, with no commit log, publishing after each write
  // and rewriting the manifest in place.
  EXPECT_EQ(db->format_version, 1);
  EXPECT_FALSE(db->commit_log);
  EXPECT_TRUE(db->autopublish);
  EXPECT_FALSE(db->atomic_manifest);
  EXPECT_EQ(db->store_kind(), PageStoreKind::Development);

  // A commit-log directory without a manifest does not switch the log on.
  fs::create_directories(dir_ / "logged" / ".zq-log");
  // A fresh path beside `ws()`, holding only the log directory.
  auto logged = open_workspace(dir_ / "logged");
  ASSERT_TRUE(logged);
  EXPECT_FALSE(logged->commit_log);
}

// Maps each path below root, relative to it, to its file content or to "<dir>"; comparing two maps
// shows an open created, removed or changed nothing.
std::map<std::string, std::string> tree_contents(const fs::path& root) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    contents[name] = entry.is_regular_file() ? file_text(entry.path()) : std::string("<dir>");
  }
  return contents;
}

// Chunk or blob data without a manifest is a damaged workspace, not a new one: taking it for new
// would overwrite chunk_00000 at the first write. The open is refused and changes nothing.
TEST_F(OpenWorkspaceTest, DataWithoutAManifestIsRefusedAndLeftUntouched) {
  {
    auto db = open_workspace(ws());
    ASSERT_TRUE(db);
    create_table(*db, "t", {"a", "b"});
    ASSERT_TRUE(append_row(*db, "t", row(1, std::string(100, 'x'))));
  }
  ASSERT_TRUE(fs::exists(ws() / "blobs"));
  fs::remove(ws() / kManifestFileName);
  // Path of the first entry the iteration meets under blobs; the last case expects it reported
  // once the blob file is gone.
  const std::string blob =
      fs::relative(fs::recursive_directory_iterator(ws() / "blobs")->path(), ws()).string();
  std::string first_blob;
  for (const auto& entry : fs::recursive_directory_iterator(ws() / "blobs")) {
    // Keeps the last regular file the iteration meets, relative to the workspace.
    if (entry.is_regular_file()) first_blob = fs::relative(entry.path(), ws()).string();
  }

  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string expected;
  };
  // Cases run in order and build on each other: the chunks removed by the second case stay removed
  // in the third, so each state holds less data than the one before.
  const std::vector<Case> cases = {
      {"chunks and blobs", [] {},
       "data corruption: workspace has chunk data but no manifest: chunks/chunk_00000.zqd"},
      {"blobs only", [&] { fs::remove_all(ws() / "chunks"); },
       "data corruption: workspace has blob data but no manifest: " + first_blob},
      {"an empty blob directory", [&] { fs::remove(ws() / first_blob); },
       "data corruption: workspace has blob data but no manifest: " + blob},
  };
  for (const Case& c : cases) {
    c.prepare();
    // Snapshot taken after prepare, so only what the open itself does is compared.
    const std::map<std::string, std::string> before = tree_contents(ws());
    EXPECT_EQ(error_text(open_workspace(ws())), c.expected) << c.name;
    EXPECT_EQ(tree_contents(ws()), before) << c.name;
  }

  // With the data gone the directory is an empty workspace again.
  fs::remove_all(ws() / "blobs");
  auto db = open_workspace(ws());
  ASSERT_TRUE(db) << error_text(db);
  EXPECT_TRUE(db->tables.empty());
}

TEST_F(OpenWorkspaceTest, WriteCloseReopenKeepsRowsClockSchemaAndIndexes) {
  {
    auto db = open_workspace(ws());
    ASSERT_TRUE(db);
    fill_sample(*db, 300);
    // Every row with id below 10 is ended at the current clock, hiding 10 of the 300 rows.
    const auto ended =
        collect_matching_row_addresses(*db, "items", where("id < 10"), db->clock, nullptr);
    ASSERT_TRUE(end_row_versions(*db, "items", *ended));
    // Outside a transaction the new manifest and the temporary file trade names: the temporary
    // name keeps the previous manifest, whole, to be written over by the next publish.
    EXPECT_TRUE(read_manifest_json(file_text(ws() / kManifestTempFileName)));
  }
  auto db = open_workspace(ws());
  ASSERT_TRUE(db) << error_text(db);
  // One more than the 300 appends; the append after reopen moves it to 302, so the clock resumes
  // from the stored value.
  EXPECT_EQ(db->clock, 301u);
  // The written workspace is at version 4, while a new one opened at 1.
  EXPECT_EQ(db->format_version, 4);
  const auto manifest = read_manifest_json(file_text(ws() / kManifestFileName));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->format_version, 4);
  const Table& items = db->tables.find("items")->second;
  EXPECT_EQ(items.row_versions, 300u);
  EXPECT_EQ(items.unique_columns, std::set<std::string>{"id"});
  EXPECT_EQ(items.defaults.at("body"), Value::text("none"));
  ASSERT_EQ(items.checks.size(), 1u);
  ASSERT_TRUE(items.cached_tail);
  ASSERT_EQ(items.column_indexes.count("id"), 1u);
  EXPECT_EQ(items.column_indexes.at("id").pair_count(), 300u);

  const auto rows = visible_rows(*db, "items");
  // 300 rows minus the 10 ended ones; the first visible row is id 10, with 43 copies of 'k'.
  ASSERT_EQ(rows.size(), 290u);
  EXPECT_EQ(rows.front(), row(10, std::string(43, 'k')));
  // For 299: 299 % 7 = 5 gives 45 characters and 299 % 26 = 13 gives 'n'.
  EXPECT_EQ(rows.back(), row(299, std::string(40 + 299 % 7, char('a' + 299 % 26))));
  EXPECT_TRUE(db->tables.contains("empty"));

  // Writes go on where they left off, and reopen again.
  ASSERT_TRUE(append_row(*db, "items", row(1000, "after reopen, long enough for a blob")));
  auto again = open_workspace(ws());
  ASSERT_TRUE(again) << error_text(again);
  EXPECT_EQ(visible_rows(*again, "items").back(),
            row(1000, "after reopen, long enough for a blob"));
  EXPECT_EQ(again->clock, 302u);
}

TEST_F(OpenWorkspaceTest, AtomicPublishGoesThroughTheTemporaryNameAndInPlaceCutsStaleBytes) {
  auto db = open_workspace(ws());
  ASSERT_TRUE(db);
  fill_sample(*db, 50);
  const std::string before = file_text(ws() / kManifestFileName);

  // Switches this handle to publishing through the temporary name and a rename.
  db->atomic_manifest = true;
  {
    ScopedFaultInjection faults;
    // The first rename fails with EIO; the append's publish reports that error with its OS code.
    faults.fail_nth(FaultOp::Rename, 1, EIO);
    ASSERT_TRUE(append_row(*db, "items", row(60, "x")).error().os_code() == EIO);
  }
  // The failed rename left the previous manifest in place and durable stays false.
  EXPECT_EQ(file_text(ws() / kManifestFileName), before);
  EXPECT_FALSE(db->manifest_durable);
  // Publishing again succeeds, marks the manifest durable and leaves no temporary file, since the
  // rename moved it onto the manifest name.
  ASSERT_TRUE(publish_catalog(*db));
  EXPECT_TRUE(db->manifest_durable);
  EXPECT_FALSE(fs::exists(ws() / kManifestTempFileName));

  // Back to in-place writes: a shorter manifest leaves nothing of the longer one behind.
  db->atomic_manifest = false;
  // Dropping the 50-row table makes the next manifest shorter than the one on disk.
  db->tables.erase("items");
  ASSERT_TRUE(publish_catalog(*db));
  EXPECT_FALSE(db->manifest_durable);
  const std::string after = file_text(ws() / kManifestFileName);
  ASSERT_TRUE(read_manifest_json(after)) << after;
  // The file equals a fresh serialization of what it parses to, so no bytes of the longer manifest
  // trail after it.
  EXPECT_EQ(after, serialize_manifest(*read_manifest_json(after)));
}

TEST_F(OpenWorkspaceTest, ALargeManifestThatPublishWroteOpensAgain) {
  {
    auto db = open_workspace(ws());
    ASSERT_TRUE(db);
    TableSpec spec;
    spec.columns = {"id"};
    spec.unique = {"id"};
    create_table(*db, "t", spec);
    // Without autopublish the 200000 appends do not each rewrite the manifest; one publish at the
    // end writes it once.
    db->autopublish = false;
    for (int64_t n = 0; n < 200000; ++n) ASSERT_TRUE(append_row(*db, "t", {Value::integer(n)}));
    ASSERT_TRUE(publish_catalog(*db));
  }
  // Over 4 MiB, so the open must read a manifest far larger than a small buffer.
  EXPECT_GT(fs::file_size(ws() / kManifestFileName), 4u * 1024 * 1024);
  auto db = open_workspace(ws());
  ASSERT_TRUE(db) << error_text(db);
  EXPECT_EQ(db->tables.find("t")->second.column_indexes.at("id").pair_count(), 200000u);
}

TEST_F(OpenWorkspaceTest, CommitLogStateFollowsTheLogDirectoryAndTheAnchor) {
  struct Case {
    std::string head;
    bool log_directory;
    bool log_on;
    uint16_t version;
  };
  // Each row: manifest head, whether `.zq-log` exists, whether the log ends up on, and the format
  // version the open reports. Version 3 with the directory is raised to 7, version 3 without it
  // stays 3, and version 7 with a commit sequence turns the log on without the directory.
  const std::vector<Case> cases = {
      {R"("format_version":3)", true, true, 7},
      {R"("format_version":3)", false, false, 3},
      {R"("format_version":7,"commit_sequence":0)", false, true, 7},
      {R"("format_version":8,"logged_workspace":false)", true, true, 8},
  };
  int i = 0;
  for (const Case& c : cases) {
    // Each case gets its own directory, so no state carries from one to the next.
    const fs::path dir = dir_ / ("case" + std::to_string(i++));
    fs::create_directories(dir / "chunks");
    if (c.log_directory) fs::create_directories(dir / ".zq-log");
    put_text(
        dir / kManifestFileName,
        "{" + c.head + R"(,"clock":5,"page_count":0,"tables":[],"cas_hashes":[],"cas_dir":[]})");
    auto db = open_workspace(dir);
    ASSERT_TRUE(db) << c.head << ": " << error_text(db);
    EXPECT_EQ(db->commit_log.has_value(), c.log_on) << c.head;
    EXPECT_EQ(db->format_version, c.version) << c.head;
    EXPECT_EQ(db->clock, 5u);
  }
}

TEST_F(OpenWorkspaceTest, LoggedWorkspaceRefusesWritesOutsideATransaction) {
  // The log directory exists before the manifest, so the first open does not switch the log on and
  // create_table writes freely; only the reopen finds both.
  fs::create_directories(ws() / ".zq-log");
  {
    auto db = open_workspace(ws());
    ASSERT_TRUE(db);
    create_table(*db, "t", {"a"});
  }
  auto db = open_workspace(ws());
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->commit_log);
  EXPECT_EQ(error_text(append_row(*db, "t", {Value::integer(1)})),
            "transaction error: low-level mutations on a logged workspace require an explicit "
            "transaction; SQL queries are atomic automatically");
}

TEST_F(OpenWorkspaceTest, DamagedManifestsFailTheOpenWithTheirMessages) {
  struct Case {
    std::string manifest;
    std::string expected;
  };
  const std::string tail = R"(,"cas_hashes":[],"cas_dir":[]})";
  // Each case is a full manifest text; the parse errors include the line and column the parser
  // stopped at.
  const std::vector<Case> cases = {
      {"", "manifest error: EOF while parsing a value at line 1 column 0"},
      {R"({"clock":0})", "manifest error: missing field `page_count` at line 1 column 11"},
      {R"({"format_version":0,"clock":0,"page_count":0,"tables":[])" + tail,
       "data corruption: unsupported workspace format version 0; this build reads up to 8"},
      {R"({"format_version":1,"clock":0,"page_count":0,"tables":[{"name":"","columns":["a"],)"
       R"("row_versions":0}])" +
           tail,
       "data corruption: manifest contains a table with an empty name"},
      {R"({"format_version":1,"clock":0,"page_count":0,"tables":[{"name":"t","columns":["a"],)"
       R"("row_versions":0},{"name":"t","columns":["b"],"row_versions":0}])" +
           tail,
       "data corruption: manifest contains duplicate table `t`"},
      {R"({"format_version":1,"clock":0,"page_count":0,"tables":[{"name":"t","columns":[],)"
       R"("row_versions":0}])" +
           tail,
       "data corruption: invalid schema for table `t`: at least one column is required"},
      {R"({"format_version":1,"clock":0,"page_count":2,"tables":[{"name":"t","columns":["a"],)"
       R"("first_page":0,"row_versions":1}])" +
           tail,
       "data corruption: table `t` must define both first_page and tail_id, or neither"},
      {R"({"format_version":1,"clock":0,"page_count":2,"tables":[{"name":"t","columns":["a"],)"
       R"("first_page":0,"tail_id":0,"row_versions":0}])" +
           tail,
       "data corruption: table `t` has a page chain but no row versions"},
      {R"({"format_version":1,"clock":0,"page_count":2,"tables":[{"name":"t","columns":["a"],)"
       R"("row_versions":4}])" +
           tail,
       "data corruption: table `t` has row versions but no page chain"},
      {R"({"format_version":1,"clock":0,"page_count":2,"tables":[{"name":"t","columns":["a"],)"
       R"("first_page":1,"tail_id":0,"row_versions":1}])" +
           tail,
       "data corruption: table `t` has invalid head/tail page ids (1, 0) for 2 pages"},
      {R"({"format_version":1,"clock":0,"page_count":2,"tables":[{"name":"t","columns":["a"],)"
       R"("first_page":0,"tail_id":2,"row_versions":1}])" +
           tail,
       "data corruption: table `t` has invalid head/tail page ids (0, 2) for 2 pages"},
      {R"({"format_version":1,"clock":0,"page_count":0,"tables":[{"name":"t","columns":["a"],)"
       R"("row_versions":0,"indexed_columns":["b"]}])" +
           tail,
       "schema error: no column `b`"},
      {R"({"format_version":1,"clock":0,"page_count":0,"tables":[],"cas_hashes":["xyz"],"cas_dir":[]})",
       "data corruption: bad CAS hash length: 3"},
  };
  for (const Case& c : cases) {
    // Starts each case from an empty chunks directory, so only the manifest decides the outcome.
    fs::remove_all(ws());
    fs::create_directories(ws() / "chunks");
    put_text(ws() / kManifestFileName, c.manifest);
    EXPECT_EQ(error_text(open_workspace(ws())), c.expected) << c.manifest;
  }
}

TEST_F(OpenWorkspaceTest, DamagedTailPagesFailTheLoad) {
  {
    auto db = open_workspace(ws());
    ASSERT_TRUE(db);
    create_table(*db, "t", {"a"});
    ASSERT_TRUE(append_row(*db, "t", {Value::integer(1)}));
  }
  const fs::path chunk = ws() / "chunks" / "chunk_00000.zqd";
  const std::string good = file_text(chunk);
  struct Case {
    size_t offset;
    char byte;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {100, 'x', "data corruption: page 0 checksum mismatch"},
      {13, 0, "data corruption: table `t` tail page 0 links to another page"},
  };
  for (const Case& c : cases) {
    // Each case damages a fresh copy of the good chunk, so damage never accumulates.
    std::string damaged = good;
    damaged[c.offset] = c.byte;
    if (c.offset == 13) {
      // A next link, with the checksum field cleared so only the link is wrong.
      for (int i = 13; i < 21; ++i) damaged[i] = 0;
      for (int i = 24; i < 28; ++i) damaged[i] = 0;
    }
    put_text(chunk, damaged);
    const std::string got = error_text(open_workspace(ws()));
    // Only the prefix is compared; the message may go on with details.
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected);
  }
}

TEST_F(OpenWorkspaceTest, LinksAreRefusedNotFollowed) {
  // A link in place of the manifest is not a missing manifest: the open fails, already in the
  // recovery's check of the commit log against the manifest.
  fs::create_directories(ws() / "chunks");
  put_text(
      dir_ / "elsewhere.json",
      R"({"format_version":1,"clock":0,"page_count":0,"tables":[],"cas_hashes":[],"cas_dir":[]})");
  // The manifest name is a symbolic link to a valid manifest elsewhere.
  fs::create_symlink(dir_ / "elsewhere.json", ws() / kManifestFileName);
  auto db = open_workspace(ws());
  EXPECT_EQ(error_text(db), "data corruption: expected regular journal file: " +
                                (ws() / kManifestFileName).string());
  // The failed open leaves the link in place.
  EXPECT_TRUE(fs::is_symlink(ws() / kManifestFileName));
}

TEST_F(OpenWorkspaceTest, OpenFailsWhileAnotherHandleHoldsTheLock) {
  // The handle from this open is a temporary destroyed within the statement; this call only
  // creates the workspace.
  ASSERT_TRUE(open_workspace(ws()));
  auto held = lock_workspace(ws());
  ASSERT_TRUE(held);
  const std::string got = error_text(open_workspace(ws()));
  // rfind with position 0 is a prefix test; the message goes on with text about the holder.
  EXPECT_EQ(got.rfind("transaction error: workspace transaction is active in another handle or "
                      "process: ",
                      0),
            0u)
      << got;
  // Once the lock is released, an open succeeds again.
  release_workspace_lock(std::move(*held));
  EXPECT_TRUE(open_workspace(ws()));
}

TEST(OpenMemory, WritesAreNeverPublished) {
  Database db = open_memory();
  EXPECT_FALSE(db.autopublish);
  EXPECT_EQ(db.store_kind(), PageStoreKind::Memory);
  create_table(db, "t", {"a"});
  ASSERT_TRUE(append_row(db, "t", {Value::integer(1)}));
  // The one appended row fits in a single page, kept in the memory store.
  EXPECT_EQ(db.cache.store().count_pages(), 1u);
  EXPECT_EQ(visible_rows(db, "t").size(), 1u);
}

class OpenImageTest : public testing_platform::ScratchDirTest {};

TEST_F(OpenImageTest, ExportedImageOpensReadOnlyWithTheSameContents) {
  Database source = open_memory();
  fill_sample(source, 120);
  auto image = export_image(source);
  ASSERT_TRUE(image);
  const fs::path path = dir_ / "snapshot.zqdb";
  // Writes the image bytes unchanged to a file for open_image.
  put_text(path, std::string(image->begin(), image->end()));

  auto db = open_image(path);
  ASSERT_TRUE(db) << error_text(db);
  // Removing the file before any read shows the handle does not read the path again.
  fs::remove(path);  // the handle reads its private copy
  EXPECT_EQ(db->store_kind(), PageStoreKind::Production);
  EXPECT_EQ(db->clock, source.clock);
  EXPECT_FALSE(db->autopublish);
  EXPECT_EQ(visible_rows(*db, "items"), visible_rows(source, "items"));
  const Table& items = db->tables.find("items")->second;
  // An image handle has no cached tail, unlike a reopened workspace.
  EXPECT_FALSE(items.cached_tail);
  EXPECT_EQ(items.column_indexes.at("id"),
            source.tables.find("items")->second.column_indexes.at("id"));

  // Every write answers ReadOnly; publishing does nothing; export still works.
  EXPECT_EQ(error_text(append_row(*db, "items", row(1, "x"))), kReadOnly);
  EXPECT_EQ(error_text(db->cache.allocate_page_id()), kReadOnly);
  // Publishing on the read-only handle reports success rather than ReadOnly.
  EXPECT_TRUE(publish_catalog(*db));
  auto again = export_image(*db);
  ASSERT_TRUE(again);
  // Exporting the opened image reproduces the original bytes exactly.
  EXPECT_EQ(*again, *image);
}

TEST_F(OpenImageTest, DamagedImagesFailWithTheirMessages) {
  Database source = open_memory();
  fill_sample(source, 10);
  const std::vector<uint8_t> good = *export_image(source);
  const uint64_t p = load_u64(good.data() + 16);
  const uint64_t m = load_u64(good.data() + 8);
  const std::string manifest(good.begin() + m, good.end());
  // The unique column's index is the image's whole index region, right before the manifest.
  const uint64_t region_length =
      encode_index_entries(source.tables.find("items")->second.column_indexes.at("id")).size();

  // Keeps every byte before the manifest, appends the given text, and stores `version` in the
  // header at offset 4, so header and manifest versions can be made to differ.
  auto with_manifest = [&](const std::string& text, uint16_t version) {
    std::vector<uint8_t> image(good.begin(), good.begin() + m);
    image.insert(image.end(), text.begin(), text.end());
    store_u16(image.data() + 4, version);
    return image;
  };
  // Replaces only the first occurrence of `from` in the good manifest text.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = manifest;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::vector<uint8_t> image;
    std::string expected;
  };
  // A 20-byte truncation, a version mismatch, index-region bounds moved to start one byte before
  // the blob pool, and malformed JSON.
  std::vector<Case> cases = {
      {std::vector<uint8_t>(good.begin(), good.begin() + 20),
       "data corruption: monolith smaller than file header"},
      {with_manifest(replaced("\"format_version\":4", "\"format_version\":5"), 4),
       "data corruption: file header format version 4 does not match manifest version 5"},
      {with_manifest(replaced("\"index_region\":[" + std::to_string(m - region_length) + ",",
                              "\"index_region\":[" + std::to_string(p - 1) + ","),
                     4),
       "data corruption: CAS pool / index region bounds are inconsistent"},
      {with_manifest("{]", 4), "manifest error: key must be a string at line 1 column 2"},
  };
  std::vector<uint8_t> bad_blob = good;
  // Flipping every bit of one blob byte leaves the layout valid but the blob's content wrong.
  bad_blob[p] ^= 0xFF;  // the first blob of the pool
  cases.push_back({bad_blob, "data corruption: CAS blob "});
  for (size_t i = 0; i < cases.size(); ++i) {
    const fs::path path = dir_ / ("bad" + std::to_string(i) + ".zqdb");
    put_text(path, std::string(cases[i].image.begin(), cases[i].image.end()));
    const std::string got = error_text(open_image(path));
    // Prefix comparison, since the blob message goes on to name the blob.
    EXPECT_EQ(got.substr(0, cases[i].expected.size()), cases[i].expected) << i;
  }
}

}  // namespace
}  // namespace zq
