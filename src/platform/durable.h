// Durable replacement: the "write a temporary file, flush it, rename it into place, flush the
// directory" sequence behind every crash-safe file update (manifest replace, journal and
// checkpoint renames, marker, vault write-back).
//
// A reader of the target sees either the old complete file or the new complete file, never a
// mixture; after a successful return the new state survives a crash of the process or the
// machine. Nothing here deletes the target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/error.h"
#include "platform/file.h"
#include "platform/file_ops.h"
#include "platform/fs.h"

namespace zq {

// Renames `from` onto `to` (replacing it or not, as `overwrite` says), then flushes the
// directory of `to`, and the directory of `from` when that is another one.
// A failed flush is reported although the rename already happened.
Status rename_durably(const std::filesystem::path& from, const std::filesystem::path& to,
                      Overwrite overwrite);

// Writes `bytes` into a new temporary file beside `target` (`temp_stem`, ".tmp" and 6 random
// characters; see is_temp_name_after), flushes it, renames it onto `target` and flushes the
// directory. Overwrite::Refuse fails with EEXIST when the target exists and leaves
// it untouched. Durability::Unflushed skips both flushes: the rename is still atomic, but the new
// content may not survive a machine crash. Any failure up to the rename removes the temporary file
// and leaves the target untouched; a failure of the final directory flush is reported although the
// target was already replaced. The new file has the permissions `mode`.
// `in_place`, when given, tells the caller which of the two a failure was: it is set to whether
// the new file holds the target's name (only a failed final flush leaves it so), so that a caller
// can tell a failure that changed nothing from one whose change is visible but may not survive a
// machine crash.
Status write_file_atomically(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                             Overwrite overwrite = Overwrite::Replace,
                             Durability durability = Durability::Flushed,
                             NewFileMode mode = NewFileMode::Shared,
                             std::string_view temp_stem = {}, bool* in_place = nullptr);

// Writes `bytes` into a new file `target`, which appears complete or not at all and never
// replaces anything: a file without a name in the target's directory is written, flushed, linked
// to `target` (Io EEXIST when a file or link is there) and the directory flushed, so a crash
// before the link leaves nothing behind. Where the system refuses unnamed files
// (refuses_unnamed_files), it goes through write_file_atomically with Overwrite::Refuse and
// `temp_stem` instead, whose temporary file a crash before the rename leaves behind. Any failure
// before the name is given leaves nothing and no target. When the final directory flush fails,
// the new name is removed again (if it still names the new file) and that failure is reported:
// a failed call leaves no target, although a machine crash may bring back the complete file.
// Only when that removal fails too does the target stay; `in_place`, when given, is then set
// (and cleared on every other outcome).
Status create_file_durably(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                           NewFileMode mode, std::string_view temp_stem, bool* in_place = nullptr);

// The same through a temporary file whose name the caller fixes ("zq_manifest.json.tmp"): the
// temporary path is created or truncated (a link there is refused), written, flushed, renamed
// onto `target`, and the target's directory flushed. Returns the new file still open for
// reading and writing, now under the name `target`. A failure before the rename removes the
// temporary file again (best effort).
// REQUIRES: `temp` and `target` are in the same directory.
Result<File> write_file_atomically_via(const std::filesystem::path& temp,
                                       const std::filesystem::path& target,
                                       std::span<const uint8_t> bytes,
                                       Overwrite overwrite = Overwrite::Replace,
                                       Durability durability = Durability::Flushed);

// write_file_atomically_via without any flush, for a caller that flushes the new file and its
// directory later, together with the other targets of its step (platform/flush_batch.h): the
// file is returned open, now under the name `target`.
Result<File> replace_file_via_unflushed(const std::filesystem::path& temp,
                                        const std::filesystem::path& target,
                                        std::span<const uint8_t> bytes,
                                        Overwrite overwrite = Overwrite::Replace);

// Writes `bytes` over the file at `temp` (opened, or created when missing; cut to their length),
// then swaps it with `target` (exchange_or_replace), with no flush: a reader of `target` finds
// the old whole file or the new one, and so does an open after a killed process. `temp` keeps
// the old file, which the next call writes over again instead of a new file each time. Returns
// the new file still open, now under the name `target`. A failure before the swap leaves
// `target` untouched.
// REQUIRES: `temp` and `target` are in the same directory; nothing but this writer uses `temp`.
Result<File> replace_file_by_exchange(const std::filesystem::path& temp,
                                      const std::filesystem::path& target,
                                      std::span<const uint8_t> bytes);

}  // namespace zq
