/*
 * Holds the path helpers, the 20-digit entry names and the checksummed envelope of the `.zq-log`
 * tree. Writers create a file exclusively and write the BLAKE3 digest and the payload in one call.
 * Readers judge a path's kind without following links, read at most the cap plus one byte, then
 * recompute the digest. scan_commit_log_tree is the guard that clean_journal_staging runs before
 * each remove_tree, so a tree holding a link, nested too deeply or holding too many entries is
 * reported instead of deleted.
 */
#include "journal/journal_files.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "base/hash.h"
#include "base/saturating.h"
#include "platform/durable.h"
#include "platform/file.h"
#include "platform/fs.h"

namespace zq {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

// The path's own metadata; a missing path is the Io error of its absence.
Result<PathInfo> existing_path_info(const fs::path& path) {
  ZQ_ASSIGN_OR_RETURN(PathInfo info, read_path_info(path));
  if (info.kind == PathKind::Missing) return fail(DbError::io_os(ENOENT));
  return info;
}

DbError not_a_real_directory(const fs::path& path) {
  return DbError::corruption("expected real journal directory: " + path.string());
}

DbError not_a_regular_file(const fs::path& path) {
  return DbError::corruption("expected regular journal file: " + path.string());
}

}  // namespace

fs::path log_directory(const fs::path& workspace) {
  return workspace / kLogDirectoryName;
}

// Digits are filled from the right into twenty zeros; for example, 42 becomes eighteen zeros
// followed by "42", and 0 stays all zeros. The largest u64, 18446744073709551615, has 20 digits,
// so `i` never goes below 0.
std::string format_journal_entry_name(uint64_t value) {
  std::string name(kJournalEntryNameLength, '0');
  for (size_t i = kJournalEntryNameLength; value != 0; value /= 10) {
    name[--i] = static_cast<char>('0' + value % 10);
  }
  return name;
}

// Every character is checked before any arithmetic, so a malformed name gets the name error and
// never the overflow error.
Result<uint64_t> parse_journal_entry_name(std::string_view name) {
  if (name.size() != kJournalEntryNameLength) {
    return fail(DbError::corruption("invalid journal entry name"));
  }
  for (char c : name) {
    if (c < '0' || c > '9') return fail(DbError::corruption("invalid journal entry name"));
  }
  uint64_t value = 0;
  for (char c : name) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests value * 10 + digit <= max before computing it, because twenty digits can exceed u64.
    // Example: for "18446744073709551616", at the last digit value is 1844674407370955161, which
    // is greater than (max - 6) / 10 = 1844674407370955160, so the name fails.
    // "18446744073709551615" passes.
    if (value > (kMaxU64 - digit) / 10) return fail(DbError::corruption("journal entry overflow"));
    value = value * 10 + digit;
  }
  return value;
}

Result<File> write_checksummed_file_unflushed(const fs::path& path,
                                              std::span<const uint8_t> payload) {
  const Digest digest = blake3(payload);
  ZQ_ASSIGN_OR_RETURN(File file, File::create_exclusive(path));
  ZQ_TRY(file.write_at(0, digest, payload));
  return file;
}

Status write_checksummed_file(const fs::path& path, std::span<const uint8_t> payload) {
  ZQ_ASSIGN_OR_RETURN(File file, write_checksummed_file_unflushed(path, payload));
  ZQ_TRY(file.flush());
  file.close();
  return ok();
}

Result<std::vector<uint8_t>> read_file_capped(const fs::path& path, uint64_t limit) {
  ZQ_ASSIGN_OR_RETURN(PathInfo info, existing_path_info(path));
  if (info.kind != PathKind::File) return fail(not_a_regular_file(path));
  ZQ_ASSIGN_OR_RETURN(File file, File::open_read(path));
  return read_open_file_capped(file, limit);
}

Result<std::vector<uint8_t>> read_open_file_capped(const File& file, uint64_t limit) {
  // Reading limit + 1 bytes tells a file of exactly `limit` bytes apart from a longer one without
  // relying on its stat size. saturating_add keeps a limit of the largest u64 from wrapping to 0.
  ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, file.read_up_to(saturating_add(limit, 1)));
  if (bytes.size() > limit) return fail(DbError::resource_limit("journal file exceeds byte limit"));
  return bytes;
}

Result<std::vector<uint8_t>> read_checksummed_file(const fs::path& path) {
  ZQ_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, read_file_capped(path, kChecksummedFileCap));
  // A file shorter than the 32-byte digest gets the same error as one whose digest does not match.
  if (bytes.size() < kDigestPrefixSize) {
    return fail(DbError::corruption("commit log checksum mismatch"));
  }
  std::span<const uint8_t> payload(bytes.data() + kDigestPrefixSize,
                                   bytes.size() - kDigestPrefixSize);
  const Digest digest = blake3(payload);
  if (!std::equal(digest.begin(), digest.end(), bytes.begin())) {
    return fail(DbError::corruption("commit log checksum mismatch"));
  }
  // The digest prefix is dropped in place, so the returned vector holds the payload alone.
  bytes.erase(bytes.begin(), bytes.begin() + kDigestPrefixSize);
  return bytes;
}

Status require_real_directory(const fs::path& path) {
  ZQ_ASSIGN_OR_RETURN(PathInfo info, existing_path_info(path));
  if (info.kind != PathKind::Directory) return fail(not_a_real_directory(path));
  return ok();
}

Status require_regular_file(const fs::path& path) {
  ZQ_ASSIGN_OR_RETURN(PathInfo info, existing_path_info(path));
  if (info.kind != PathKind::File) return fail(not_a_regular_file(path));
  return ok();
}

// Depth is tested before the directory is even checked, so a directory at depth 5 is refused
// unread. `visited` is shared across the recursion. Example: a root holding a 100-byte file and a
// subdirectory with a 50-byte file gives 150, with visited at 3.
Result<uint64_t> scan_commit_log_tree(const fs::path& dir, uint64_t depth, uint64_t& visited) {
  if (depth >= kTreeWalkDepthLimit) {
    return fail(DbError::resource_limit("commit log directory nesting exceeds limit"));
  }
  ZQ_TRY(require_real_directory(dir));
  ZQ_ASSIGN_OR_RETURN(std::vector<std::string> names, list_directory(dir));
  uint64_t total = 0;
  for (const std::string& name : names) {
    if (++visited > kTreeWalkEntryLimit) {
      return fail(DbError::resource_limit("commit log entry count exceeds limit"));
    }
    const fs::path entry = dir / name;
    ZQ_ASSIGN_OR_RETURN(PathInfo info, existing_path_info(entry));
    uint64_t size = info.size;
    // A link is refused here, before any recursion, so the walk never descends through it.
    if (info.kind == PathKind::Symlink) return fail(DbError::corruption("symlink in commit log"));
    if (info.kind == PathKind::Directory) {
      // A directory's own size is replaced by the total of its subtree, so directories add nothing
      // of their own.
      ZQ_ASSIGN_OR_RETURN(size, scan_commit_log_tree(entry, depth + 1, visited));
    }
    total = saturating_add(total, size);
  }
  return total;
}

// A failed walk returns before remove_tree, which leaves that directory in place. If `preparing`
// was already removed, it stays removed.
Status clean_journal_staging(const fs::path& log_dir) {
  for (const char* name : {kPreparingName, kDiscardedName}) {
    const fs::path path = log_dir / name;
    if (!path_exists(path)) continue;
    uint64_t visited = 0;
    ZQ_TRY(scan_commit_log_tree(path, 0, visited));
    ZQ_TRY(remove_tree(path));
  }
  return ok();
}

Status rename_journal_directory(const fs::path& from, const fs::path& to) {
  return rename_durably(from, to, Overwrite::Refuse);
}

// A link or a file at the log path is neither Directory nor Missing, so it falls through to
// require_real_directory and gets its Corruption error. The workspace is flushed only when the
// directory was created here.
Status ensure_log_directory(const fs::path& workspace) {
  const fs::path log = log_directory(workspace);
  ZQ_ASSIGN_OR_RETURN(PathInfo info, read_path_info(log));
  if (info.kind == PathKind::Directory) return ok();
  if (info.kind == PathKind::Missing) {
    ZQ_TRY(zq::create_directories(log, workspace));
    ZQ_TRY(flush_directory(workspace));
  }
  return require_real_directory(log);
}

}  // namespace zq
