#include "journal/page_journal.h"

#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/fault.h"
#include "base/hash.h"
#include "base/saturating.h"
#include "journal/change_commit.h"
#include "journal/commit_log_status.h"
#include "journal/journal_activation.h"
#include "journal/journal_files.h"
#include "journal/journal_header.h"
#include "journal/journal_staging.h"
#include "journal/journal_state.h"
#include "journal/manifest_meta.h"
#include "journal/undo_restore.h"
#include "platform/file.h"
#include "platform/flush_batch.h"
#include "platform/fs.h"
#include "storage/blob_store.h"

namespace zq {

namespace fs = std::filesystem;

namespace {

constexpr char kBlobDirectoryName[] = "blobs";
constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
// Charged at preparation besides the manifest's length.
constexpr uint64_t kPrepareOverheadBytes = 1024;

uint64_t saturating_sub(uint64_t a, uint64_t b) {
  return a > b ? a - b : 0;
}

JournalState* attached_state(DevelopmentStore& store) {
  PageWriteJournal* journal = store.journal();
  if (journal == nullptr) return nullptr;
  auto* state = dynamic_cast<JournalState*>(journal);
  ZQ_INVARIANT(state != nullptr, "the page store's journal is not a page journal");
  return state;
}

bool is_hex_text(const std::string& text) {
  if (text.size() != kBlobHashTextLength) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

Status check_retained_commit_count(const CommitLogState& log_state,
                                   const CommitLogLimits& limits) {
  if (log_state.retained.size() >= limits.max_retained_commits) {
    return fail(DbError::resource_limit("commit log is full; prune acknowledged commits"));
  }
  return ok();
}

// Steps of the preparation up to attaching the state; the caller decides what a failure means.
Status prepare_journal(DevelopmentStore& store, const CommitLogLimits& limits,
                       CommitLogCache* cache, JournalActivation activation,
                       const std::vector<uint8_t>* known_manifest) {
  const fs::path& ws = store.root();
  const fs::path log = log_directory(ws);
  ZQ_TRY(check_commit_log_limits(limits));
  // `.zq-log` as this handle's last commit left it: a real directory with no journal and no
  // staging directory in it, and its tree size known.
  std::optional<CommitLogState> as_left;
  if (cache != nullptr && known_manifest != nullptr) {
    as_left = cache->load_as_left(ws, *known_manifest);
  }
  CommitLogState log_state;
  uint64_t retained_bytes = 0;
  if (as_left) {
    log_state = std::move(*as_left);
    ZQ_TRY(check_retained_commit_count(log_state, limits));
    retained_bytes = cache->tree_bytes_as_left();
  } else {
    // With the manifest read under this lock, it is the log's reference unless a journal is in
    // place (whose saved manifest is then the reference): that is looked for first.
    const bool active_known_absent =
        known_manifest != nullptr && !path_exists(log / kActiveName);
    const std::vector<uint8_t>* reference = active_known_absent ? known_manifest : nullptr;
    ZQ_ASSIGN_OR_RETURN(log_state, cache != nullptr ? cache->load(ws, reference)
                                                    : load_commit_log_state(ws, reference));
    ZQ_TRY(ensure_log_directory(ws));
    if (!active_known_absent && path_exists(log / kActiveName)) {
      return fail(DbError::transaction("commit log needs recovery"));
    }
    ZQ_TRY(clean_journal_staging(log));
    ZQ_TRY(check_retained_commit_count(log_state, limits));
    uint64_t visited = 0;
    ZQ_ASSIGN_OR_RETURN(retained_bytes, cache != nullptr ? cache->tree_bytes(log)
                                                         : scan_commit_log_tree(log, 0, visited));
  }
  std::vector<uint8_t> read_before;
  std::span<const uint8_t> before;
  if (known_manifest != nullptr) {
    if (known_manifest->size() > limits.max_transaction_bytes) {
      return fail(DbError::resource_limit("journal file exceeds byte limit"));
    }
    before = *known_manifest;
  } else {
    ZQ_ASSIGN_OR_RETURN(read_before,
                        read_file_capped(ws / kManifestFileName, limits.max_transaction_bytes));
    before = read_before;
  }
  ZQ_ASSIGN_OR_RETURN(ManifestMeta meta, parse_manifest_meta(before));
  if (log_state.head_sequence == kMaxU64) {
    return fail(DbError::resource_limit("commit sequence exhausted"));
  }

  auto state = std::make_unique<JournalState>();
  state->root = ws;
  if (as_left) state->log_handle = cache->take_log_handle();
  if (cache != nullptr) state->flush_route = cache->flush_route();
  state->sequence = log_state.head_sequence + 1;
  state->before_tx = meta.clock;
  state->page_count = meta.page_count;
  state->max_transaction_bytes = limits.max_transaction_bytes;
  state->max_retained_bytes = limits.max_retained_bytes;
  state->max_retained_commits = limits.max_retained_commits;
  state->retained_bytes = retained_bytes;
  state->before_blobs.insert(meta.cas_hashes.begin(), meta.cas_hashes.end());
  ZQ_TRY(check_retained_byte_budget(*state, saturating_add(before.size(), kPrepareOverheadBytes)));
  const Header header{state->sequence, state->before_tx, state->page_count};
  if (activation == JournalActivation::Deferred) {
    ZQ_ASSIGN_OR_RETURN(state->staged, write_staged_journal(log, before, header));
    // `before`, `header` and `undo`.
    state->tree_growth = JournalTreeSize{};
    add_journal_entry(*state, before.size());
    add_journal_entry(*state, state->staged->header_payload_bytes);
    add_journal_entry(*state, std::nullopt);
  } else {
    ZQ_TRY(stage_active_journal(log, before, header));
    state->active_name_unflushed = true;
  }
  const uint64_t sequence = state->sequence;
  (void)store.detach_journal();
  store.attach_journal(std::move(state));
  if (cache != nullptr) cache->expect_commit(sequence);
  return ok();
}

}  // namespace

void keep_published_manifest(DevelopmentStore& store, File file, std::span<const uint8_t> bytes) {
  JournalState* state = attached_state(store);
  ZQ_INVARIANT(state != nullptr, "a manifest kept for a page journal that is not attached");
  state->published_manifest =
      JournalState::PublishedManifest{std::move(file), {bytes.begin(), bytes.end()}};
}

Status prepare_page_journal(DevelopmentStore& store, const CommitLogLimits& limits,
                            CommitLogCache* cache, JournalActivation activation,
                            const std::vector<uint8_t>* known_manifest) {
  Status prepared = prepare_journal(store, limits, cache, activation, known_manifest);
  if (prepared) return ok();
  if (path_exists(log_directory(store.root()) / kActiveName)) {
    return fail(DbError::transaction_outcome_unknown("journal preparation requires recovery: " +
                                                     format_error(prepared.error())));
  }
  return prepared;
}

Status commit_page_journal(DevelopmentStore& store, CommitLogCache* cache) {
  JournalState* state = attached_state(store);
  if (state == nullptr) return fail(DbError::transaction("no active page journal"));
  const fs::path& ws = state->root;
  const fs::path log = log_directory(ws);
  // Normally the publish before this step moved a deferred journal into place already.
  ZQ_TRY(activate_page_journal(*state));
  // No page needed an undo image: `active` must be durable before the manifest's new name can
  // be (the flush of the workspace directory below).
  if (state->active_name_unflushed) {
    ZQ_TRY(flush_log_directory(*state));
    state->active_name_unflushed = false;
  }

  // Published unflushed under this journal, and flushed below with the record: by the file the
  // publish kept open with its bytes, else read back through a handle of its own.
  File read_manifest_file;
  File* manifest_file = nullptr;
  std::vector<uint8_t> manifest;
  if (state->published_manifest) {
    if (state->published_manifest->bytes.size() > state->max_transaction_bytes) {
      return fail(DbError::resource_limit("journal file exceeds byte limit"));
    }
    manifest = state->published_manifest->bytes;
    manifest_file = &state->published_manifest->file;
  } else {
    ZQ_TRY(require_regular_file(ws / kManifestFileName));
    ZQ_ASSIGN_OR_RETURN(read_manifest_file, File::open_read_write(ws / kManifestFileName));
    ZQ_ASSIGN_OR_RETURN(manifest,
                        read_open_file_capped(read_manifest_file, state->max_transaction_bytes));
    manifest_file = &read_manifest_file;
  }
  ZQ_ASSIGN_OR_RETURN(ManifestMeta meta, parse_manifest_meta(manifest));
  if (meta.commit_sequence != state->sequence) {
    return fail(DbError::corruption("commit manifest sequence anchor mismatch"));
  }

  ChangeCommit record;
  record.sequence = state->sequence;
  record.before_tx = state->before_tx;
  record.after_tx = meta.clock;
  uint64_t payload = manifest.size();
  record.manifest = std::move(manifest);
  const uint64_t budget = saturating_sub(state->max_transaction_bytes, state->charged);
  for (uint64_t page_id : state->captured_pages) {
    payload = saturating_add(payload, kPageSize);
    if (payload > budget) return fail(DbError::resource_limit("change payload byte limit"));
    ZQ_ASSIGN_OR_RETURN(Page image, store.read_current_page(page_id));
    record.pages.push_back(PageChange{page_id, std::vector<uint8_t>(image.begin(), image.end())});
  }
  std::set<fs::path> flushed_dirs;
  for (const std::string& hash : meta.cas_hashes) {
    if (state->before_blobs.contains(hash)) continue;
    if (!is_hex_text(hash)) return fail(DbError::corruption("invalid journal blob hash"));
    const fs::path path = ws / kBlobDirectoryName / hash.substr(0, 2) / hash;
    ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes,
                        read_file_capped(path, saturating_sub(budget, payload)));
    payload = saturating_add(payload, bytes.size());
    ZQ_TRY(flush_blob_file(path, flushed_dirs));
    if (to_hex(blake3(bytes)) != hash) {
      return fail(DbError::corruption("journal blob hash mismatch"));
    }
    record.blobs.push_back(BlobChange{hash, std::move(bytes)});
  }

  ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> encoded, encode_change_commit(record, budget));
  const fs::path change_path = log / kActiveName / kChangeName;
  if (state->change_attempted) {
    // An earlier COMMIT of this transaction failed after it began its record.
    if (path_exists(change_path)) ZQ_TRY(remove_file(change_path));
    state->charged -= state->change_charge;
    state->change_charge = 0;
    state->tree_growth.reset();
  }
  const uint64_t change_charge = saturating_add(encoded.size(), kDigestPrefixSize);
  ZQ_TRY(check_retained_byte_budget(*state, change_charge));
  state->change_attempted = true;
  state->change_charge = change_charge;
  Result<File> written_change = write_checksummed_file_unflushed(change_path, encoded);
  if (!written_change) {
    state->tree_growth.reset();  // a part of the record may be there
    return fail(std::move(written_change).error());
  }
  File change = std::move(*written_change);
  add_journal_entry(*state, encoded.size());
  const std::optional<JournalTreeSize> written = state->tree_growth;
  // Before `active` becomes a retained commit: the record and its name in `active` durable, the
  // manifest's bytes and new name in the workspace, and the chunk pages the transaction wrote
  // (its publish under this journal left those to this step; a crash before the rename below
  // rolls them back from the journal). None of them has to reach the disk before another.
  FlushBatch batch(&state->flush_route);
  batch.add_file(change);
  batch.add_file(*manifest_file);
  if (state->active_directory.is_open()) {
    batch.add_directory(state->active_directory, log / kActiveName);
  } else {
    batch.add_directory(log / kActiveName);
  }
  batch.add_directory(ws);
  ZQ_TRY(store.sync_chunk_files(&batch));
  change.close();
  // The rename is the commit point. Once it has happened the transaction is a retained commit,
  // so a failing flush of the log directory after it can no longer be reported as a plain
  // failure that leaves the transaction open: whether the commit survives a crash is unknown.
  const uint64_t sequence = state->sequence;
  Status renamed = rename_no_replace(log / kActiveName, log / format_journal_entry_name(sequence));
  if (!renamed) {
    if (cache != nullptr) cache->clear();
    return renamed;
  }
  // Detached, the state still lends its handle of the log directory to the flush.
  const std::unique_ptr<PageWriteJournal> detached = store.detach_journal();
  if (Status flushed = flush_log_directory(*state); !flushed) {
    if (cache != nullptr) cache->clear();
    return fail(DbError::transaction_outcome_unknown(
        "commit record was moved into place but its directory flush failed (" +
        format_error(flushed.error()) + ")"));
  }
  if (cache != nullptr) {
    cache->record_commit(log, sequence, written, std::move(state->log_handle));
    cache->keep_flush_route(state->flush_route);
  }
  return ok();
}

Status recover_page_journal(const fs::path& workspace) {
  const fs::path log = log_directory(workspace);
  const fs::path active = log / kActiveName;
  if (!path_exists(log)) {
    ZQ_TRY(load_commit_log_state(workspace));
    return ok();
  }
  ZQ_TRY(require_real_directory(log));
  if (!path_exists(active)) {
    ZQ_TRY(load_commit_log_state(workspace));
    return clean_journal_staging(log);
  }
  ZQ_TRY(require_real_directory(active));
  ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> header_json,
                      read_checksummed_file(active / kHeaderName));
  ZQ_ASSIGN_OR_RETURN(Header header, read_journal_header(header_json));
  ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> before, read_checksummed_file(active / kBeforeName));
  ZQ_ASSIGN_OR_RETURN(ManifestMeta meta, parse_manifest_meta(before));
  if (meta.clock != header.before_tx || meta.page_count != header.page_count) {
    return fail(DbError::corruption("journal header/manifest mismatch"));
  }
  ZQ_ASSIGN_OR_RETURN(uint64_t head, load_commit_log_head(workspace));
  if (head == kMaxU64 || head + 1 != header.sequence) {
    return fail(DbError::corruption("active journal sequence mismatch"));
  }
  const fs::path undo = active / kUndoName;
  ZQ_ASSIGN_OR_RETURN(std::vector<uint64_t> pages, list_undo_pages(undo, header.page_count));
  ZQ_TRY(restore_undo_pages(workspace, undo, pages));
  ZQ_TRY(restore_saved_manifest(workspace, before));
  return discard_active_journal(log);
}

}  // namespace zq
