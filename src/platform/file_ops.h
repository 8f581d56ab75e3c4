// Whole-file helpers built on File: read a file, write a file, copy a file.
//
// They inherit File's rules: links at the final component are refused, only regular files are
// read or copied, and every failure is Io. None of them flushes unless asked to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <vector>

#include "base/error.h"

namespace zq {

// Whether a helper flushes what it wrote to stable storage before it returns.
enum class Durability : uint8_t { Flushed, Unflushed };

// Reads a whole regular file, or its first `max_bytes` bytes. A caller that must refuse an
// oversized file passes its limit + 1 and compares.
Result<std::vector<uint8_t>> read_file(const std::filesystem::path& path,
                                       uint64_t max_bytes = std::numeric_limits<uint64_t>::max());

// Creates the file (or truncates an existing one) and writes `bytes`; not flushed.
Status write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// Copies a regular file to a new file at `to`, created exclusively (EEXIST when anything is
// there), by a read/write loop; the copy is flushed when asked. On failure the partial copy is
// removed again; the source is never changed. Besides its own Copy fault point, the copy passes
// the Create, Read, Write and Fsync points of the File calls it makes.
Status copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                 Durability durability);

// Gives the regular file `from` a second name `to` (a hard link: both names then share one
// file, so this suits only files that are never changed in place), or copies it as copy_file
// does with `durability` where the file system cannot link it (EXDEV, EPERM, EMLINK,
// EOPNOTSUPP). `from` is judged without following a link and must be a regular file (a link is
// ELOOP, anything else EINVAL); `to` must not exist (EEXIST). A linked file's data is exactly as
// durable as it was; the new name, like any new name, once its directory is flushed. The link
// passes a Create fault point.
Status link_or_copy_file(const std::filesystem::path& from, const std::filesystem::path& to,
                         Durability durability);

// One second name to give: `to` for the regular file `from`.
struct LinkRequest {
  std::filesystem::path from;
  std::filesystem::path to;
};

// link_or_copy_file for every request, for links that have no order among them: they go to the
// kernel together through the thread's submission ring (as FlushBatch issues flushes) instead of
// one system call each, taking turns between the destination directories (a directory takes one
// new name at a time; requests into one directory should be consecutive). `from` is taken to be the regular file a listing showed it to be and is
// not looked at again first, so a link swapped in since is linked itself, never its target. A
// request the file system will not link, or the ring cannot serve, goes through
// link_or_copy_file. While the fault-injection seam or the power-loss model is on, every request
// goes through link_or_copy_file, in order. The first failure is reported; the requests after it
// may or may not have been linked.
Status link_or_copy_files(std::span<const LinkRequest> requests, Durability durability);

}  // namespace zq
