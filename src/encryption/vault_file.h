// Reading a vault file and replacing a file atomically: the only two ways the vault code
// touches file contents.
//
// Reads are capped, so an oversized or hostile file is refused by the envelope's length check
// without being read whole. A replacement goes through a new temporary file beside the target,
// named after it (vault_temp_stem, then ".tmp" and six random characters, created exclusively
// with mode 0600 and without following links), written, flushed, renamed into place and followed
// by a flush of the directory, so the target is at every moment the old or the new complete
// file. A new file that must not replace anything (a backup) is written without a name and
// linked into place. Links are never followed.
//
// A process that dies before its rename leaves its temporary file behind: a complete (or
// partly written) sealed copy, readable with the secret it was sealed with, even after a
// rotation retired that secret. remove_vault_leftovers takes such copies away when the vault is
// next opened. A new file written without a name leaves nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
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
// although the target was already replaced, and sets `in_place` (when given; cleared otherwise).
Status replace_file_atomically(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                               Overwrite overwrite, bool* in_place = nullptr);

// What the names of a file's temporary copies begin with, before ".tmp" and six characters: the
// file name itself, or, for a name too long for that (more than 245 bytes: the copy's name would
// pass 255), the name cut to at most 228 bytes at a character boundary, then "~" and the first 16
// hexadecimal digits of the BLAKE3 digest of the whole name, so that two long names with the
// same beginning never share their copies.
std::string vault_temp_stem(std::string_view file_name);

// Writes `bytes` to the new file `target` with mode 0600, which never replaces an existing one
// (Io EEXIST, a link there included) and appears complete or not at all: written without a name,
// flushed, linked into place and the directory flushed, so a crash leaves nothing or the whole
// file. Where the file system has no unnamed files, through a temporary copy named after
// `target` (vault_temp_stem) and a rename that refuses to replace, which a crash before the
// rename leaves behind. Every failure is Io. When the directory flush after the link fails, the
// new name is removed again, so a failure leaves no file (a machine crash could still bring back
// the complete one); should that removal fail too, the file stays and `in_place` is set (when
// given; cleared otherwise).
Status create_file_atomically(const std::filesystem::path& target, std::span<const uint8_t> bytes,
                              bool* in_place = nullptr);

// Removes the temporary copies that replace_file_atomically left beside `vault_path` when the
// process writing them died before its rename. The caller holds the vault's lock, so no
// write-back of this vault is running. An entry of the vault's directory is removed only when
// all of these prove it one of them:
//   - its name is the vault's vault_temp_stem, ".tmp" and six letters or digits, exactly;
//   - it is a regular file (never a link, a directory or anything else) with a single name;
//   - no lock file "<its name>.zqlock" is beside it (a file that has one was opened as a vault
//     of its own);
//   - it is empty or begins like a sealed envelope (as much of the envelope magic as it holds).
// Everything else is left alone. A failure to list the directory is Io; a candidate that cannot
// be examined, read or removed is left where it is, and is no failure.
Status remove_vault_leftovers(const std::filesystem::path& vault_path);

}  // namespace zq
