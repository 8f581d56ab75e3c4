// The retained history of a workspace's commit log as callers use it: the change stream (the
// records after a cursor, oldest first) and pruning (advancing the checkpoint and deleting the
// commits up to it).
//
// Both start from the verified log (journal/commit_log_state.h). The change stream only reads and
// may run while another handle is inside a transaction. Pruning writes the new checkpoint durably
// (flushed temporary file, rename, directory flush) before it removes any directory, so an
// interruption leaves directories at or below the checkpoint, which later loads ignore in the
// history check and the next pruning removes.
// REQUIRES (pruning): the caller holds the workspace lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/error.h"
#include "journal/change_commit.h"
#include "journal/commit_log_state.h"

namespace zq {

// Records one change-stream call returns at most.
inline constexpr uint64_t kMaxChangeBatchCommits = 4096;
// Total size of the record files one change-stream call reads at most (256 MiB).
inline constexpr uint64_t kMaxChangeBatchBytes = 268435456;

// The records after `cursor`, oldest first, at most `max` of them. Transaction "change cursor is
// beyond the committed head" for a cursor above the head; an empty list for max 0; ResourceLimit
// "change batch exceeds 4096 commits"; Transaction "change cursor {} was pruned through {};
// obtain a new base image" for a cursor below the checkpoint; ResourceLimit "change batch exceeds
// 256 MiB; request fewer commits" when the record files add up to more; Corruption "change
// stream sequence or schema mismatch" for a record of another schema or out of sequence.
Result<std::vector<ChangeCommit>> read_changes_since(const std::filesystem::path& workspace,
                                                     uint64_t cursor, uint64_t max);

// Writes `through` as the new checkpoint (a checksummed file of 8 bytes, u64 little-endian)
// through a flushed temporary file in the log directory (".tmp" and six random characters) and
// a rename over `checkpoint`, then flushes the log directory. Io on any failure (a missing log
// directory included); the temporary file is removed. `in_place`, when given, says whether a
// failure came after the rename (write_file_atomically).
Status write_log_checkpoint(const std::filesystem::path& log_dir, uint64_t through,
                            bool* in_place = nullptr);

// Prunes the history through `through`: nothing for a value below the checkpoint; Transaction
// "cannot prune a future commit" above the head; otherwise the checkpoint first, then every
// retained directory at or below `through`. A failure before the checkpoint's rename changed
// nothing; every failure after it is TransactionOutcomeUnknown: "log checkpoint was moved into
// place but its directory flush failed ({})" (a machine crash could bring the old checkpoint
// back), or "commit log was pruned through {} but removing its records failed ({})" (the
// pruning holds; a later pruning removes what is left).
Status prune_commit_log(const std::filesystem::path& workspace, uint64_t through);

}  // namespace zq
