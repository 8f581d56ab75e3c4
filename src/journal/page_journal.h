// The page journal: how a transaction on a workspace whose commit log is on is made durable and
// becomes a retained commit.
//   prepare_page_journal  (BEGIN, after the catalog was published) checks the log, saves the
//                         manifest and a header in `.zq-log/active` (assembled in `preparing`,
//                         moved by one rename) and attaches a JournalState to the chunk store;
//                         from then on every first overwrite of a page saves its earlier image
//                         (journal/undo_capture.h).
//   commit_page_journal   (COMMIT, after the atomic publish) builds the commit record from the
//                         published manifest, the current images of the written pages and the
//                         added blobs, writes it into the journal and renames the journal to the
//                         commit's 20-digit sequence: that rename is the commit point.
//   recover_page_journal  (ROLLBACK and every workspace open) puts the saved page images and the
//                         saved manifest back and discards the journal; without a journal it
//                         verifies the commit log against the manifest.
// Every step is flushed before the step that depends on it, and recovery can be repeated any
// number of times with the same result, so a crash anywhere leaves either the state at BEGIN or
// the committed state for the next recovery to find.
//
// REQUIRES: the caller holds the workspace lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/error.h"
#include "journal/commit_log_cache.h"
#include "journal/commit_log_limits.h"
#include "journal/commit_log_state.h"
#include "platform/file.h"
#include "storage/chunk_store.h"

namespace zq {

// When the prepared journal moves from `preparing` to `active`: at once, or just before the
// transaction first changes a live file (journal/journal_activation.h).
enum class JournalActivation : uint8_t { AtPrepare, Deferred };

// Attaches a new JournalState to `store` (releasing one still attached). ResourceLimit "invalid
// commit-log limits", "commit log is full; prune acknowledged commits", "commit sequence
// exhausted" or the byte-limit messages; Transaction "commit log needs recovery" when a journal
// is already in place. Any failure while `.zq-log/active` exists is returned as
// TransactionOutcomeUnknown "journal preparation requires recovery: {first error}".
// With a cache, the log is loaded and sized through it (same results and errors).
// `known_manifest`: the bytes of `zq_manifest.json` as the caller read them under the lock it
// still holds, used instead of reading the file again (same results and errors).
Status prepare_page_journal(DevelopmentStore& store, const CommitLogLimits& limits,
                            CommitLogCache* cache = nullptr,
                            JournalActivation activation = JournalActivation::AtPrepare,
                            const std::vector<uint8_t>* known_manifest = nullptr);

// A publish under the attached journal replaced `zq_manifest.json` by `file` (open, not
// flushed) holding `bytes`: the commit uses them instead of reading the manifest back, and
// flushes that file with its record. REQUIRES: a journal is attached.
void keep_published_manifest(DevelopmentStore& store, File file, std::span<const uint8_t> bytes);

// Commits the attached journal and detaches it. Blob files the transaction added are flushed,
// with the directories holding them, before the record is written. Transaction "no active page
// journal" without one; Corruption "commit manifest sequence anchor mismatch" when the published
// manifest does not carry the journal's sequence; ResourceLimit "change payload byte limit" or
// "commit record exceeds transaction budget: commit record byte limit" when the record does not fit
// the remaining budget; Corruption "invalid journal blob hash" / "journal blob hash mismatch" for a
// new blob whose name or content is wrong. A failure leaves the journal attached; a `change` file
// written before a failed rename stays, so the transaction can then only be rolled back.
// With a cache (the one the preparation used), the new commit is added to it.
Status commit_page_journal(DevelopmentStore& store, CommitLogCache* cache = nullptr);

// Corruption "journal header/manifest mismatch" when the saved manifest and the header disagree,
// "active journal sequence mismatch" when the header's sequence is not the log's head + 1, and
// the undo checks of journal/undo_restore.h, all before anything is written.
Status recover_page_journal(const std::filesystem::path& workspace);

}  // namespace zq
