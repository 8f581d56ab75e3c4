/*
 * Exercises whole-image export and import: export writes header, pages, CAS pool and a JSON
 * manifest, and import rebuilds an in-memory, writable database from those bytes. Tests export a
 * populated database, import it, compare visible rows and column indexes, and require a second
 * export to reproduce the first byte for byte. Damaged images are made by hand with image_of,
 * which lays out header, zero pages, pool and manifest and writes the header fields directly, so
 * each import check can be reached with its exact message.
 */
#include "db/image/image.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/endian.h"
#include "db/access/table_scans.h"
#include "db/open/open.h"
#include "db/write/row_writes.h"
#include "support/database_fixture.h"
#include "support/error_text.h"
#include "support/scratch_dir.h"

namespace zq {
namespace {

using testing::create_table;
using testing::error_text;
using testing::TableSpec;
using testing::visible_rows;
using testing::where;

using Bytes = std::vector<uint8_t>;

// Builds a database with a unique-indexed table of 200 rows and a plain table with one 100-byte
// blob, then ends the versions of the rows with id below 5, so the visible rows differ from the
// rows appended.
Database sample_database() {
  Database db = open_memory();
  TableSpec spec;
  spec.columns = {"id", "body"};
  spec.unique = {"id"};
  create_table(db, "items", spec);
  create_table(db, "plain", {"x"});
  for (int64_t n = 0; n < 200; ++n) {
    // Text values cycle through five letters, each 30 bytes long.
    EXPECT_TRUE(append_row(db, "items",
                           {Value::integer(n), Value::text(std::string(30, char('a' + n % 5)))}));
  }
  EXPECT_TRUE(append_row(db, "plain", {Value::blob(Bytes(100, 7))}));
  auto ended = collect_matching_row_addresses(db, "items", where("id < 5"), db.clock, nullptr);
  EXPECT_TRUE(end_row_versions(db, "items", *ended));
  return db;
}

// An image whose header is valid and whose manifest is `manifest` after `pages` zero pages and
// `pool`.
Bytes image_of(const std::string& manifest, uint64_t pages = 0, const Bytes& pool = {},
               uint16_t version = 1) {
  // The pool starts right after the pages and the manifest right after the pool; with pages = 1
  // and a 3-byte pool, P = 24 + 4096 = 4120 and M = 4123.
  const uint64_t m = 24 + 4096 * pages + pool.size();
  Bytes image(m + manifest.size(), 0);
  std::copy(pool.begin(), pool.end(), image.begin() + 24 + 4096 * pages);
  std::copy(manifest.begin(), manifest.end(), image.begin() + m);
  // Header fields are written at fixed offsets: magic at 0, version at 4, manifest offset at 8 and
  // pages end at 16.
  store_u32(image.data(), 0x4244515A);
  store_u16(image.data() + 4, version);
  store_u64(image.data() + 8, m);
  store_u64(image.data() + 16, 24 + 4096 * pages);
  return image;
}

// Builds a minimal manifest with no tables, where hashes and dir are spliced in as JSON array
// contents, so tests control catalog and directory lengths separately.
std::string manifest_with_blobs(const std::string& hashes, const std::string& dir) {
  return R"({"format_version":1,"clock":0,"page_count":0,"tables":[],"cas_hashes":[)" + hashes +
         R"(],"cas_dir":[)" + dir + "]}";
}

TEST(Image, ExportImportExportGivesTheSameBytes) {
  Database source = sample_database();
  auto first = export_image(source);
  ASSERT_TRUE(first) << error_text(first);
  // The pages end stored at offset 16 must cover exactly the pages held by the source store.
  const uint64_t p = load_u64(first->data() + 16);
  EXPECT_EQ(p, 24 + 4096 * source.cache.store().count_pages());

  auto imported = import_image(*first);
  ASSERT_TRUE(imported) << error_text(imported);
  EXPECT_EQ(imported->clock, source.clock);
  EXPECT_EQ(imported->format_version, 3);  // unique column; index region present
  // An import comes back in memory with no autopublish, no commit log and no open transaction.
  EXPECT_FALSE(imported->autopublish);
  EXPECT_FALSE(imported->commit_log);
  EXPECT_FALSE(imported->transaction.is_open());
  EXPECT_EQ(imported->store_kind(), PageStoreKind::Memory);
  EXPECT_EQ(visible_rows(*imported, "items"), visible_rows(source, "items"));
  EXPECT_EQ(visible_rows(*imported, "plain"), visible_rows(source, "plain"));
  EXPECT_EQ(imported->tables.find("items")->second.column_indexes,
            source.tables.find("items")->second.column_indexes);

  // Exporting the import must give identical bytes, so nothing about the image may depend on the
  // store it came from.
  auto second = export_image(*imported);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);

  // The import is writable and independent of its source.
  ASSERT_TRUE(append_row(*imported, "plain", {Value::null()}));
  EXPECT_EQ(visible_rows(source, "plain").size(), 1u);
}

TEST(Image, ManifestOfAnImageCarriesPoolDirectoryAndBinaryIndexes) {
  Database source = sample_database();
  const Bytes image = *export_image(source);
  const uint64_t m = load_u64(image.data() + 8);
  const std::string manifest(image.begin() + m, image.end());
  // The unique column id is written as a binary index at offset 0 of the index region, and the
  // manifest has no plain indexes key or commit sequence.
  EXPECT_NE(manifest.find(R"("binary_indexes":[{"column":"id","offset":0,"len":)"),
            std::string::npos);
  EXPECT_NE(manifest.find(R"("index_region":[)"), std::string::npos);
  EXPECT_EQ(manifest.find(R"("indexes":)"), std::string::npos);
  EXPECT_EQ(manifest.find(R"("commit_sequence")"), std::string::npos);
  // The first two directory entries are consecutive 30-byte extents, matching the 30-byte text
  // values.
  EXPECT_NE(manifest.find(R"("cas_dir":[[0,30],[30,30],)"), std::string::npos) << manifest;
}

TEST(Image, EmptyDatabaseExportsAsHeaderAndManifest) {
  Database db = open_memory();
  const Bytes image = *export_image(db);
  const std::string manifest =
      R"({"format_version":1,"clock":0,"page_count":0,"tables":[],"cas_hashes":[],"cas_dir":[]})";
  // With no pages and no pool, P and M are both 24 and the manifest follows the header directly.
  EXPECT_EQ(image, image_of(manifest));
  auto back = import_image(image);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->tables.empty());
}

TEST(Image, ImportRefusesDamagedImagesWithTheirMessages) {
  const std::string empty =
      R"({"format_version":1,"clock":0,"page_count":0,"tables":[],"cas_hashes":[],"cas_dir":[]})";
  const std::string abc_hash = "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85";
  const Bytes abc = {'a', 'b', 'c'};

  Bytes short_input(23, 0);
  Bytes bad_magic = image_of(empty);
  bad_magic[0] = 'X';
  // Keeps a valid empty image and overwrites only M and P, so each case tests one offset rule.
  auto with_offsets = [&](uint64_t m, uint64_t p) {
    Bytes image = image_of(empty);
    store_u64(image.data() + 8, m);
    store_u64(image.data() + 16, p);
    return image;
  };
  struct Case {
    std::string name;
    Bytes image;
    std::string expected;
  };
  // Import uses its own inconsistent-offsets text, unlike the read-only open, but refuses the same
  // shapes: P not on a page boundary, M below P, M past the end.
  const std::vector<Case> cases = {
      {"23 bytes", short_input, "buffer too small: needed 24 bytes, got 23"},
      {"magic", bad_magic,
       "invalid signature: expected magic [5A, 51, 44, 42], found [58, 51, 44, 42]"},
      {"version 0", image_of(empty, 0, {}, 0),
       "data corruption: unsupported .zqdb format version 0; this build reads up to 8"},
      {"version 9", image_of(empty, 0, {}, 9),
       "data corruption: unsupported .zqdb format version 9; this build reads up to 8"},
      {"P = 25", with_offsets(24, 25), "data corruption: import: inconsistent offsets"},
      {"M < P", with_offsets(24, 30), "data corruption: import: inconsistent offsets"},
      {"M past the end", with_offsets(10000, 24), "data corruption: import: inconsistent offsets"},
      {"P = 24 + 4096 + 1", with_offsets(24 + 4097, 24 + 4097),
       "data corruption: import: inconsistent offsets"},
      {"empty manifest", with_offsets(24 + empty.size(), 24),
       "manifest error: EOF while parsing a value at line 1 column 0"},
      {"whitespace after the manifest", image_of(empty + " \n\t\r"), "<ok>"},
      {"garbage after the manifest", image_of(empty + "x"),
       "manifest error: trailing characters at line 1 column 87"},
      {"header and manifest versions", image_of(empty, 0, {}, 2),
       "data corruption: file header format version 2 does not match manifest version 1"},
      {"one blob", image_of(manifest_with_blobs('"' + abc_hash + '"', "[0,3]"), 0, abc), "<ok>"},
      {"more hashes than directory entries",
       image_of(manifest_with_blobs('"' + abc_hash + '"', ""), 0, abc),
       "data corruption: import: CAS dir/hash length mismatch"},
      {"blob past the pool", image_of(manifest_with_blobs('"' + abc_hash + '"', "[1,3]"), 0, abc),
       "data corruption: import: CAS blob out of bounds"},
      {"blob digest", image_of(manifest_with_blobs('"' + abc_hash + '"', "[0,2]"), 0, abc),
       "data corruption: CAS blob " + abc_hash + " failed integrity check"},
      {"digest listed twice",
       image_of(manifest_with_blobs('"' + abc_hash + "\",\"" + abc_hash + '"', "[0,3],[0,3]"), 0,
                abc),
       "data corruption: CAS blob " + abc_hash + " is listed twice"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(import_image(c.image)), c.expected) << c.name;
  }
}

// Gives each test a scratch directory under dir_ so a workspace can be opened on disk.
class ImageFromWorkspaceTest : public testing_platform::ScratchDirTest {};

// The 500 rows go through an on-disk workspace store rather than memory, and export must still
// round-trip through import to the same bytes.
TEST_F(ImageFromWorkspaceTest, WorkspaceExportsWhatItPublishes) {
  auto db = open_workspace(dir_ / "ws");
  ASSERT_TRUE(db);
  create_table(*db, "t", {"a", "b"});
  for (int64_t n = 0; n < 500; ++n) {
    ASSERT_TRUE(append_row(*db, "t", {Value::integer(n), Value::text(std::string(20, 'q'))}));
  }
  auto image = export_image(*db);
  ASSERT_TRUE(image);
  auto imported = import_image(*image);
  ASSERT_TRUE(imported) << error_text(imported);
  EXPECT_EQ(visible_rows(*imported, "t"), visible_rows(*db, "t"));
  EXPECT_EQ(*export_image(*imported), *image);
}

}  // namespace
}  // namespace zq
