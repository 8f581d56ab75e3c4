// Test fixture for the page journal: a workspace whose chunk store holds kBeginPages pages
// (page i filled with begin_fill(i)), flushed, a manifest, and a journal staged in
// `.zq-log/active` as BEGIN leaves it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "journal/commit_log_limits.h"
#include "journal/journal_files.h"
#include "journal/journal_staging.h"
#include "journal/journal_state.h"
#include "journal/logged_workspace.h"
#include "storage/chunk_store.h"
#include "support/page_images.h"
#include "support/scratch_dir.h"

namespace zq::testing {

namespace fs = std::filesystem;

inline constexpr char kBeginManifest[] = "{\"clock\":7,\"page_count\":5}";
inline constexpr uint64_t kBeginCharge = sizeof(kBeginManifest) - 1 + 1024;

class JournalWorkspaceTest : public testing_platform::ScratchDirTest {
 protected:
  void SetUp() override {
    ScratchDirTest::SetUp();
    ws_ = dir_ / "ws";
    make_begin_state();
  }

  // The workspace as BEGIN leaves it: pages written and flushed, manifest, staged journal.
  void make_begin_state() {
    write_begin_pages(ws_);
    put(ws_ / "zq_manifest.json", kBeginManifest);
    ASSERT_TRUE(ensure_log_directory(ws_));
    ASSERT_TRUE(stage_active_journal(log(), manifest_bytes(), Header{1, 7, kBeginPages}));
  }

  static std::vector<uint8_t> manifest_bytes() {
    return std::vector<uint8_t>(kBeginManifest, kBeginManifest + sizeof(kBeginManifest) - 1);
  }

  // A store over the workspace with the journal attached, as a journaled transaction sees it.
  std::unique_ptr<DevelopmentStore> open_journaled_store(CommitLogLimits limits = {}) {
    Result<DevelopmentStore> store = DevelopmentStore::open_chunk_directory(ws_, kBeginPages);
    if (!store) return nullptr;
    auto state = std::make_unique<JournalState>();
    state->root = ws_;
    state->sequence = 1;
    state->before_tx = 7;
    state->page_count = kBeginPages;
    state->max_transaction_bytes = limits.max_transaction_bytes;
    state->max_retained_bytes = limits.max_retained_bytes;
    state->max_retained_commits = limits.max_retained_commits;
    if (!check_retained_byte_budget(*state, kBeginCharge)) return nullptr;
    auto out = std::make_unique<DevelopmentStore>(std::move(*store));
    out->attach_journal(std::move(state));
    return out;
  }

  static JournalState& state_of(DevelopmentStore& store) {
    return *static_cast<JournalState*>(store.journal());
  }

  // The page's image as its chunk file holds it now.
  Page chunk_page(uint64_t id) const {
    Result<Page> page = read_current_chunk_page(ws_, id);
    EXPECT_TRUE(page) << id;
    return page ? *page : Page{};
  }

  fs::path log() const { return ws_ / ".zq-log"; }
  fs::path undo() const { return log() / "active" / "undo"; }

  fs::path ws_;
};

}  // namespace zq::testing
