// Journal files: the names of the `.zq-log` tree beside `zq_manifest.json`, the checksummed file
// envelope every file in it uses, and the small guarded file operations the page journal and the
// commit log are built on.
//
// The tree (WS = the workspace directory; SEQ and PAGE = u64 in decimal, zero-padded to 20
// digits):
//   WS/.zq-log                      the whole tree
//     preparing/                    a journal being assembled; renamed to `active` when complete
//     active/                       the journal of the open transaction
//       before                      checksummed: zq_manifest.json as it was at BEGIN
//       header                      checksummed: the journal header as JSON
//       undo/PAGE                   checksummed: the 4096-byte image of PAGE before its first
//                                   overwrite; written as PAGE.tmp and renamed (".tmp" names
//                                   are ignored by readers)
//       change                      checksummed: the commit record, written last at commit
//     SEQ/                          one retained commit: `active` renamed at commit
//     discarded/                    a rolled-back `active`, renamed here just before deletion
//     checkpoint                    checksummed: the pruned-through sequence, u64 little-endian
//     .tmpXXXXXX                    the next checkpoint while it is written
//
// Checksummed file envelope (no magic, version or length field; a 32-byte file holds an empty
// payload):
//   | offset | width | content                                   |
//   | 0      | 32    | BLAKE3-256 digest of the payload          |
//   | 32     | n     | the payload (everything after the digest) |
//
// Every operation works on the paths its caller gives and keeps no state. It never follows a
// link: path kinds are judged on the path itself, a link is refused wherever a directory or a
// regular file is expected, and a tree holding a link is never walked into or removed. A
// checksummed file is never rewritten in place: it is created new, written once and flushed.
// Operating-system failures are Io, a tree that breaks these rules Corruption, an exceeded limit
// ResourceLimit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file.h"

namespace zq {

inline constexpr char kLogDirectoryName[] = ".zq-log";
inline constexpr char kPreparingName[] = "preparing";
inline constexpr char kActiveName[] = "active";
inline constexpr char kDiscardedName[] = "discarded";
inline constexpr char kCheckpointName[] = "checkpoint";
inline constexpr char kBeforeName[] = "before";
inline constexpr char kHeaderName[] = "header";
inline constexpr char kUndoName[] = "undo";
inline constexpr char kChangeName[] = "change";
// The suffix of an undo image that is still being written.
inline constexpr char kUndoTempSuffix[] = ".tmp";

inline constexpr uint64_t kDigestPrefixSize = 32;
// Read cap of a checksummed file, digest included (256 MiB).
inline constexpr uint64_t kChecksummedFileCap = 268435456;
// Entries one tree walk visits, files and directories at every depth together.
inline constexpr uint64_t kTreeWalkEntryLimit = 262144;
// A directory at this depth below the starting directory (depth 0) is refused.
inline constexpr uint64_t kTreeWalkDepthLimit = 5;
// Length of a SEQ or PAGE name.
inline constexpr size_t kJournalEntryNameLength = 20;

// WS/.zq-log
std::filesystem::path log_directory(const std::filesystem::path& workspace);

// The 20-digit name of a sequence or page id.
std::string format_journal_entry_name(uint64_t value);
// Corruption "invalid journal entry name" unless exactly 20 ASCII digits; Corruption
// "journal entry overflow" when their value exceeds u64.
Result<uint64_t> parse_journal_entry_name(std::string_view name);

// Creates `path` as a new file (EEXIST when anything is there), writes the digest of `payload`
// and then `payload`, flushes the file's data and closes it. Nothing is removed on failure.
// The directory entry is not flushed: the caller flushes the directory when the file is
// complete (or renames it, durably, into place).
Status write_checksummed_file(const std::filesystem::path& path, std::span<const uint8_t> payload);
// The same without the flush: the file is returned open, for the caller to flush together with
// the other targets of its step (platform/flush_batch.h).
Result<File> write_checksummed_file_unflushed(const std::filesystem::path& path,
                                              std::span<const uint8_t> payload);

// A whole regular file of at most `limit` bytes (a file of exactly `limit` bytes is accepted).
// Corruption "expected regular journal file: {path}" for a link, directory or special file;
// ResourceLimit "journal file exceeds byte limit" above the limit, detected by reading at most
// limit + 1 bytes; Io when the path is missing or unreadable.
Result<std::vector<uint8_t>> read_file_capped(const std::filesystem::path& path, uint64_t limit);
// The same for a file the caller opened and checked (require_regular_file) itself.
Result<std::vector<uint8_t>> read_open_file_capped(const File& file, uint64_t limit);

// The payload of a checksummed file, read with the 256 MiB cap. Corruption "commit log checksum
// mismatch" for a file under 32 bytes or with a wrong digest.
Result<std::vector<uint8_t>> read_checksummed_file(const std::filesystem::path& path);

// Io when the path's own metadata cannot be read or it is missing; Corruption
// "expected real journal directory: {path}" when it is anything but a directory (a link to one
// included).
Status require_real_directory(const std::filesystem::path& path);
// The same for a regular file: Corruption "expected regular journal file: {path}".
Status require_regular_file(const std::filesystem::path& path);

// What a walk of a tree counts: the total length of its files and the number of its entries
// (files and directories, at every depth).
struct JournalTreeSize {
  uint64_t bytes = 0;
  uint64_t entries = 0;
};

// The total length of every file below `dir` (envelopes included; directories add nothing),
// saturating at the largest u64. The caller passes depth 0 and a counter at 0, shared by the
// recursive calls. ResourceLimit "commit log directory nesting exceeds limit" for a directory at
// depth 5 (tested before anything is read), ResourceLimit "commit log entry count exceeds limit"
// for the 262145th entry, Corruption "symlink in commit log" for a link anywhere below `dir`,
// Corruption "expected real journal directory: {path}" when `dir` itself is not one.
Result<uint64_t> scan_commit_log_tree(const std::filesystem::path& dir, uint64_t depth,
                                      uint64_t& visited);

// Removes `preparing`, then `discarded`, from the log directory, each only after a full walk
// of it (scan_commit_log_tree) succeeded: a link, a file, a tree nested too deeply or holding too
// many entries is never removed and ends the cleanup with the walk's error. A name that does not
// exist (metadata unreadable, links followed) is skipped.
Status clean_journal_staging(const std::filesystem::path& log_dir);

// Renames a journal directory (`preparing` to `active`, `active` to SEQ or to `discarded`)
// without ever replacing what is at the target (EEXIST), then flushes the log directory so the
// rename survives a crash.
Status rename_journal_directory(const std::filesystem::path& from, const std::filesystem::path& to);

// Creates WS/.zq-log with every missing parent (a link below the workspace is refused as Io),
// then requires it to be a real directory. When it was created here, the workspace directory is
// flushed so the tree survives a crash.
Status ensure_log_directory(const std::filesystem::path& workspace);

}  // namespace zq
