// Reading a vault file and replacing a file atomically: the only two ways the vault code
// touches file contents.
//
// Reads are capped, so an oversized or hostile file is refused by the envelope's length check
// without being read whole. A replacement goes through a new temporary file beside the target,
// named after it ("<target file name>.tmp" and six random characters, created exclusively with
// mode 0600 and without following links), written, flushed, renamed into place and followed by
// a flush of the directory, so the target is at every moment the old or the new complete file.
// Links are never followed.
//
// A process that dies before its rename leaves its temporary file behind: a complete (or
// partly written) sealed copy, readable with the secret it was sealed with, even after a
// rotation retired that secret. remove_vault_leftovers takes such copies away when the vault is
// next opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "platform/fs.h"
#include "base/error.h"

namespace zq {

// The whole vault file, its envelope framing checked (parse_envelope_header). Io when it cannot
// be opened (a missing file is the system's not-found error) or read; reads at most 256 MiB +
// 81 bytes, so a longer file fails the length check.
Result<std::vector<uint8_t>> read_vault_file(const std::filesystem::path& path);

// Writes `bytes` to `target` through a flushed temporary file and a rename (replacing an
// existing target, or failing with Io EEXIST when `overwrite` is Refuse and one exists), then
// flushes the directory. Every failure is Io. A failure before the rename removes the temporary
// file and leaves the target untouched; a failure of the final directory flush is reported
// although the target was already replaced.
Status replace_file_atomically(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                               Overwrite overwrite);

// Removes the temporary copies that replace_file_atomically left beside `vault_path` when the
// process writing them died before its rename. The caller holds the vault's lock, so no
// write-back of this vault is running. An entry of the vault's directory is removed only when
// all of these prove it one of them:
//   - its name is the vault's file name, ".tmp" and six letters or digits, exactly;
//   - it is a regular file (never a link, a directory or anything else) with a single name;
//   - no lock file "<its name>.zqlock" is beside it (a file that has one was opened as a vault
//     of its own);
//   - it is empty or begins like a sealed envelope (as much of the envelope magic as it holds).
// Everything else is left alone. A failure to list the directory, read a candidate or remove
// it is Io (a candidate that disappears meanwhile is no failure).
Status remove_vault_leftovers(const std::filesystem::path& vault_path);

}  // namespace zq
