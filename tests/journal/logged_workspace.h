// Test fixture for the journal's end-to-end tests: a logged workspace at head 0 whose chunk store
// holds kBeginPages flushed pages (page i filled with begin_fill(i)) under a manifest anchored at
// commit 0. Each test file adds what its own begin state needs (blobs, a staged journal).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "journal/commit_log_state.h"
#include "storage/chunk_store.h"
#include "support/page_images.h"
#include "support/scratch_dir.h"

namespace zq::testing {

namespace fs = std::filesystem;

inline constexpr uint64_t kBeginPages = 5;

inline uint8_t begin_fill(uint64_t id) {
  return static_cast<uint8_t>(0x10 + id);
}

// A logged workspace's manifest text at `sequence`, listing `hashes` as its blobs.
inline std::string logged_manifest_text(uint64_t sequence, uint64_t clock, uint64_t pages,
                                        const std::vector<std::string>& hashes = {}) {
  std::string out = "{\"format_version\":8,\"commit_sequence\":" + std::to_string(sequence) +
                    ",\"logged_workspace\":true,\"clock\":" + std::to_string(clock) +
                    ",\"page_count\":" + std::to_string(pages) + ",\"cas_hashes\":[";
  for (size_t i = 0; i < hashes.size(); ++i) out += (i ? ",\"" : "\"") + hashes[i] + "\"";
  return out + "]}";
}

// Creates a chunk store at `ws` (replacing whatever is there) holding the begin pages, flushed.
inline void write_begin_pages(const fs::path& ws) {
  std::error_code ec;
  fs::remove_all(ws, ec);
  Result<DevelopmentStore> store = DevelopmentStore::create_chunk_directory(ws);
  ASSERT_TRUE(store);
  for (uint64_t id = 0; id < kBeginPages; ++id) {
    ASSERT_EQ(store->allocate_page_id(), id);
    ASSERT_TRUE(store->write_chunk_page(id, page_image(id, begin_fill(id))));
  }
  ASSERT_TRUE(store->sync_chunk_files());
}

class LoggedWorkspaceTest : public testing_platform::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    ws_ = dir_ / "ws";
  }

  // The begin pages and the manifest at head 0, listing `hashes` (blobs the caller put).
  void write_begin_pages_and_manifest(const std::vector<std::string>& hashes = {}) {
    write_begin_pages(ws_);
    begin_manifest_ = logged_manifest_text(0, 7, kBeginPages, hashes);
    put(ws_ / "zq_manifest.json", begin_manifest_);
  }

  std::unique_ptr<DevelopmentStore> open_store(uint64_t pages = kBeginPages) {
    Result<DevelopmentStore> store = DevelopmentStore::open_chunk_directory(ws_, pages);
    return store ? std::make_unique<DevelopmentStore>(std::move(*store)) : nullptr;
  }

  // The begin pages, the begin manifest and head 0, as recovery or a rollback must leave them.
  void expect_begin_state(const std::string& where) {
    for (uint64_t id = 0; id < kBeginPages; ++id) {
      EXPECT_EQ(fill_of(read_current_chunk_page(ws_, id).value()), begin_fill(id))
          << where << " page " << id;
    }
    EXPECT_EQ(get(ws_ / "zq_manifest.json"), begin_manifest_) << where;
    EXPECT_EQ(load_commit_log_head(ws_).value(), 0u) << where;
  }

  fs::path log() const { return ws_ / ".zq-log"; }

  fs::path ws_;
  std::string begin_manifest_;
};

}  // namespace zq::testing
