#include "journal/commit_log_cache.h"

#include <utility>

#include "journal/commit_log_state.h"
#include "base/fault.h"
#include "base/saturating.h"
#include "journal/journal_files.h"

namespace zq {

namespace fs = std::filesystem;

namespace {

// The stamp of a log directory that the cache may rely on: a real directory, read without error.
std::optional<PathStamp> directory_stamp(const fs::path& log_dir) {
  Result<PathStamp> stamp = read_path_stamp(log_dir);
  if (!stamp || stamp->kind != PathKind::Directory) return std::nullopt;
  return *stamp;
}

}  // namespace

Result<CommitLogState> CommitLogCache::load(const fs::path& workspace,
                                            const std::vector<uint8_t>* known_manifest) {
  expected_commit_.reset();
  const fs::path log_dir = log_directory(workspace);
  std::optional<PathStamp> stamp = directory_stamp(log_dir);
  if (known_ && stamp && *stamp == stamp_) {
    Result<uint64_t> pruned = read_log_checkpoint(log_dir);
    if (pruned && *pruned == pruned_through_) {
      const std::vector<uint8_t>* reference = known_manifest;
      Result<std::vector<uint8_t>> read_reference;
      if (reference == nullptr) {
        read_reference = read_reference_manifest(workspace);
        if (read_reference) reference = &*read_reference;
      }
      if (reference != nullptr) {
        CommitLogState state;
        state.pruned_through = pruned_through_;
        state.retained = retained_;
        Result<CommitLogState> verified = verify_commit_log_history(
            workspace, std::move(state), *reference, RecordCheck::AlreadyChecked);
        if (verified) return verified;
      }
    }
  }

  // The full load; the stamp above was taken before its listing, so anything that changes the
  // directory after it shows as a new stamp next time.
  clear();
  ZQ_ASSIGN_OR_RETURN(CommitLogState state, load_commit_log_state(workspace, known_manifest));
  if (stamp) {
    known_ = true;
    stamp_ = *stamp;
    pruned_through_ = state.pruned_through;
    retained_ = state.retained;
  }
  return state;
}

std::optional<CommitLogState> CommitLogCache::load_as_left(
    const fs::path& workspace, const std::vector<uint8_t>& known_manifest) {
  expected_commit_.reset();
  const bool was_left = std::exchange(left_by_commit_, false);
  Directory handle = std::move(log_handle_);
  if (!was_left || !known_ || !tree_ || tree_->visited > kTreeWalkEntryLimit) return std::nullopt;
  const fs::path log_dir = log_directory(workspace);
  std::optional<PathStamp> stamp = directory_stamp(log_dir);
  if (!stamp || *stamp != stamp_) return std::nullopt;
  Result<uint64_t> pruned = read_log_checkpoint(log_dir);
  if (!pruned || *pruned != pruned_through_) return std::nullopt;
  CommitLogState state;
  state.pruned_through = pruned_through_;
  state.retained = retained_;
  Result<CommitLogState> verified = verify_commit_log_history(
      workspace, std::move(state), known_manifest, RecordCheck::AlreadyChecked);
  if (!verified) return std::nullopt;
  log_handle_ = std::move(handle);
  return std::move(*verified);
}

uint64_t CommitLogCache::tree_bytes_as_left() const {
  ZQ_INVARIANT(known_ && tree_.has_value(), "the commit log tree size is not known");
  return tree_->bytes;
}

Directory CommitLogCache::take_log_handle() {
  return std::move(log_handle_);
}

Result<uint64_t> CommitLogCache::tree_bytes(const fs::path& log_dir) {
  expected_commit_.reset();
  std::optional<PathStamp> stamp = directory_stamp(log_dir);
  if (known_ && tree_ && stamp && *stamp == stamp_ && tree_->visited <= kTreeWalkEntryLimit) {
    return tree_->bytes;
  }
  tree_.reset();
  uint64_t visited = 0;
  ZQ_ASSIGN_OR_RETURN(uint64_t bytes, scan_commit_log_tree(log_dir, 0, visited));
  // Under the lock, since load() the directory changed only by this handle's own cleanup of the
  // staging directories, which the retained list does not see: both are now tied to the new stamp.
  if (known_ && stamp) {
    if (*stamp != stamp_) left_by_commit_ = false;
    stamp_ = *stamp;
    tree_ = TreeSize{bytes, visited};
  } else {
    clear();
  }
  return bytes;
}

void CommitLogCache::expect_commit(uint64_t sequence) {
  if (known_ && tree_) expected_commit_ = sequence;
}

void CommitLogCache::record_commit(const fs::path& log_dir, uint64_t sequence,
                                   std::optional<JournalTreeSize> written,
                                   Directory log_handle) {
  const bool expected = known_ && tree_ && expected_commit_ == sequence &&
                        (retained_.empty() || retained_.back() < sequence) &&
                        retained_.size() < kMaxRetainedCommitDirectories;
  expected_commit_.reset();
  if (!expected) {
    clear();
    return;
  }
  // The tree is what it was when its size was taken, plus the journal that became this commit:
  // what its writer counted, or else a walk of that directory alone, at the depth the full
  // walk meets it.
  uint64_t visited = written ? written->entries : 0;
  Result<uint64_t> bytes =
      written ? Result<uint64_t>(written->bytes)
              : scan_commit_log_tree(log_dir / format_journal_entry_name(sequence), 1, visited);
  std::optional<PathStamp> stamp = directory_stamp(log_dir);
  if (!bytes || !stamp) {
    clear();
    return;
  }
  retained_.push_back(sequence);
  tree_->bytes = saturating_add(tree_->bytes, *bytes);
  tree_->visited = saturating_add(tree_->visited, saturating_add(visited, 1));
  stamp_ = *stamp;
  left_by_commit_ = true;
  log_handle_ = std::move(log_handle);
}

void CommitLogCache::clear() {
  known_ = false;
  stamp_ = PathStamp{};
  pruned_through_ = 0;
  retained_.clear();
  tree_.reset();
  expected_commit_.reset();
  left_by_commit_ = false;
  log_handle_ = Directory{};
}

}  // namespace zq
