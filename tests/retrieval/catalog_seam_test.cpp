// The catalog's retrieval steps on their own: the descriptor checks of the format gate, the
// two-pass publish that changes nothing when its first pass fails, the descriptors handed to the
// manifest, and the status records.
#include "retrieval/catalog_seam.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/catalog/format_version.h"
#include "db/open/open.h"
#include "retrieval/retrieval_envelope.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;

// Every test index covers full-text column body of table t keyed by id, so only the name varies
// between them.
RetrievalIndexDefinition definition(const std::string& name) {
  return RetrievalIndexDefinition{name, "t", "id",
                                  RetrievalIndexKind{RetrievalIndexKind::FullText{{"body"}}}};
}

// The base descriptor passes the gate, as the first check shows, so each case below changes one
// field to make it invalid.
Descriptor descriptor(const std::string& name, uint64_t cas_id, uint64_t bytes = 200) {
  return Descriptor{definition(name), cas_id, bytes, 3, 5, 0};
}

// A format-8 workspace manifest with two blobs and the given descriptors.
Manifest manifest_with(std::vector<Descriptor> descriptors) {
  Manifest m;
  m.format_version = 8;
  m.clock = 10;
  m.logged_workspace = false;
  m.cas_hashes = {std::string(64, 'a'), std::string(64, 'b')};
  m.retrieval_indexes = std::move(descriptors);
  return m;
}

// The single document's source hash and byte count match the text, and pending_write makes the
// next publish encode and store it.
PersistentRetrievalIndex pending_index(const std::string& name, const std::string& text) {
  PersistentRetrievalIndex index;
  index.body = TextCorpus{};
  index.definition = definition(name);
  EXPECT_TRUE(add_text_document(std::get<TextCorpus>(index.body), 1, text));
  index.sources[1] = SourceEntry{blake3(text), text.size()};
  index.source_bytes = text.size();
  index.generation = 4;
  index.pending_write = true;
  return index;
}

TEST(RetrievalCatalogTest, TheFormatGateChecksEveryDescriptor) {
  const std::string prefix = "data corruption: persistent retrieval: ";
  EXPECT_EQ(error_text(check_workspace_format_version(manifest_with({descriptor("a", 0)}))),
            "<ok>");

  // Seventeen otherwise valid descriptors exceed the catalog's definition count.
  std::vector<Descriptor> seventeen;
  for (int i = 0; i < 17; ++i) seventeen.push_back(descriptor("i" + std::to_string(i), 0));
  Descriptor late = descriptor("late", 0);
  late.generation = 11;
  // An encoded size of 91 bytes is refused as too short, while the default of 200 passes.
  Descriptor short_envelope = descriptor("short", 0, 91);
  Descriptor too_many_docs = descriptor("docs", 0);
  too_many_docs.document_count = 10001;
  // One byte over 32 MiB for a single payload; exactly 33554432 bytes passes, as the total case
  // shows.
  Descriptor huge = descriptor("huge", 0, 33554433);
  Descriptor bad_name = descriptor("", 0);

  struct Case {
    const char* what;
    std::vector<Descriptor> descriptors;
    std::string message;
  };
  // Each case must fail on the descriptor named in its message. In the total case, a and b at 32
  // MiB each reach exactly 64 MiB and pass, so c at 92 bytes pushes the total over and is the one
  // reported. cas_id 2 is past the two hashes, and a repeated name is reported at its second use.
  const Case cases[] = {
      {"seventeen", seventeen, "too many catalog definitions"},
      {"invalid definition", {bad_name},
       "schema error: persistent retrieval identifiers must contain 1–256 non-control UTF-8 bytes"},
      {"generation past clock", {late}, "invalid descriptor for late"},
      {"91 bytes", {short_envelope}, "invalid descriptor for short"},
      {"documents", {too_many_docs}, "invalid descriptor for docs"},
      {"over 32 MiB", {huge}, "invalid descriptor for huge"},
      {"cas_id past hashes", {descriptor("a", 2)}, "invalid descriptor for a"},
      {"same name twice", {descriptor("a", 0), descriptor("b", 1), descriptor("a", 1)},
       "invalid descriptor for a"},
      {"total over 64 MiB",
       {descriptor("a", 0, 33554432), descriptor("b", 1, 33554432), descriptor("c", 0, 92)},
       "invalid descriptor for c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(check_workspace_format_version(manifest_with(c.descriptors))),
              prefix + c.message)
        << c.what;
  }

  // A single-file image also checks the blob extents.
  Manifest image = manifest_with({descriptor("a", 1)});
  // In a single-file image each descriptor's blob needs an extent in cas_dir; descriptor a uses
  // cas_id 1, but only extent 0 exists.
  image.cas_dir = {{0, 200}};
  EXPECT_EQ(error_text(validate_retrieval_catalog(image)), prefix + "missing retrieval CAS extent");
  // Extent 1 now exists, but it holds 199 bytes against the descriptor's 200.
  image.cas_dir = {{0, 200}, {200, 199}};
  EXPECT_EQ(error_text(validate_retrieval_catalog(image)),
            prefix + "a descriptor/CAS length mismatch");

  // Descriptors need format version 8.
  Manifest seven = manifest_with({descriptor("a", 0)});
  // With the version lowered to 7 and logged_workspace cleared, the descriptors are the only thing
  // that needs version 8.
  seven.format_version = 7;
  seven.logged_workspace.reset();
  EXPECT_EQ(error_text(check_workspace_format_version(seven)),
            "data corruption: workspace format version 7 understates persisted features that "
            "require version 8");
}

TEST(RetrievalCatalogTest, PublishEncodesPendingIndexesOnceAndFailsWithoutChanges) {
  Database db = open_memory();
  db.retrieval_indexes.emplace("b", pending_index("b", "beta gamma"));
  db.retrieval_indexes.emplace("a", pending_index("a", "alpha"));
  // Pending indexes have no stored encoding yet, so their descriptors cannot be collected before a
  // publish.
  EXPECT_EQ(error_text(collect_retrieval_descriptors(db)),
            "data corruption: persistent retrieval: manifest cannot publish unencoded retrieval "
            "state");

  // Publishing encodes both pending indexes and stores one blob each.
  ASSERT_EQ(error_text(publish_retrieval_indexes(db)), "<ok>");
  ASSERT_EQ(db.blobs.entry_count(), 2u);
  Result<std::vector<Descriptor>> descriptors = collect_retrieval_descriptors(db);
  ASSERT_TRUE(descriptors);
  ASSERT_EQ(descriptors->size(), 2u);
  // Although b was inserted first, a gets cas_id 0, so storage follows name order.
  EXPECT_EQ((*descriptors)[0].definition.name, "a");  // encoded and stored in name order
  EXPECT_EQ((*descriptors)[0].cas_id, 0u);
  EXPECT_EQ((*descriptors)[1].cas_id, 1u);
  EXPECT_EQ((*descriptors)[0].document_count, 1u);
  EXPECT_EQ((*descriptors)[0].generation, 4u);
  // The stored blob's size matches its descriptor, and the blob decodes as an envelope.
  Result<std::span<const uint8_t>> blob = db.blobs.read_entry(0);
  ASSERT_TRUE(blob);
  EXPECT_EQ((*descriptors)[0].encoded_bytes, blob->size());
  EXPECT_EQ(error_text(decode_retrieval_envelope(*blob)), "<ok>");
  for (const auto& [name, index] : db.retrieval_indexes) EXPECT_FALSE(index.pending_write);

  // Nothing pending: a second publish stores nothing.
  ASSERT_EQ(error_text(publish_retrieval_indexes(db)), "<ok>");
  EXPECT_EQ(db.blobs.entry_count(), 2u);

  // A published size that leaves no room: the pending index is encoded but not stored, and no
  // index changes.
  db.retrieval_indexes.at("a").published->encoded_bytes = 67108864 - 100;
  db.retrieval_indexes.at("b") = pending_index("b", "beta delta");
  const std::optional<Descriptor> before = db.retrieval_indexes.at("b").published;
  // a's published size is set to 100 bytes under 64 MiB, so b's new encoding crosses the limit.
  // The first pass fails before anything is stored, so the blob count, b's pending flag and its
  // published descriptor all stay as they were.
  EXPECT_EQ(error_text(publish_retrieval_indexes(db)),
            "query resource limit exceeded: active retrieval payloads exceed 64 MiB");
  EXPECT_EQ(db.blobs.entry_count(), 2u);
  EXPECT_TRUE(db.retrieval_indexes.at("b").pending_write);
  EXPECT_EQ(db.retrieval_indexes.at("b").published, before);

  // An index that is neither pending nor published is reported as corruption, both by publish and
  // by descriptor collection.
  db.retrieval_indexes.at("a").published.reset();
  db.retrieval_indexes.at("a").pending_write = false;
  EXPECT_EQ(error_text(publish_retrieval_indexes(db)),
            "data corruption: persistent retrieval: missing published descriptor");
  EXPECT_EQ(error_text(collect_retrieval_descriptors(db)),
            "data corruption: persistent retrieval: missing retrieval descriptor");
}

TEST(RetrievalCatalogTest, StatusRecordsReportTheLiveState) {
  Database db = open_memory();
  db.clock = 12;
  db.retrieval_indexes.emplace("a", pending_index("a", "alpha beta"));
  std::vector<RetrievalIndexStatus> statuses = collect_retrieval_index_statuses(db);
  ASSERT_EQ(statuses.size(), 1u);
  JsonWriter out;
  write_retrieval_index_status_json(statuses[0], out);
  // Before the publish, persisted_bytes is 0 and source_bytes is the 10 bytes of "alpha beta".
  // snapshot_transaction reports the database clock, which was set to 12.
  EXPECT_EQ(out.text(), R"({"definition":{"name":"a","table":"t","id_column":"id","index":)"
                        R"({"kind":"full_text","text_columns":["body"]}},"document_count":1,)"
                        R"("source_bytes":10,"persisted_bytes":0,"generation":4,)"
                        R"("snapshot_transaction":12,"health":"healthy","pending_write":true,)"
                        R"("rebuild_count":0})");
  // After publishing, the record shows the stored encoded size and no pending write.
  ASSERT_TRUE(publish_retrieval_indexes(db));
  statuses = collect_retrieval_index_statuses(db);
  EXPECT_FALSE(statuses[0].pending_write);
  EXPECT_EQ(statuses[0].persisted_bytes, db.retrieval_indexes.at("a").published->encoded_bytes);
}

}  // namespace
}  // namespace zq
