// Reading a vault file and replacing a file atomically: the only two ways the vault code
// touches file contents.
//
// Reads are capped, so an oversized or hostile file is refused by the envelope's length check
// without being read whole. A replacement goes through a new temporary file beside the target
// (".tmp" and six random characters, created exclusively with mode 0600 and without following
// links), written, flushed, renamed into place and followed by a flush of the directory, so the
// target is at every moment the old or the new complete file. Links are never followed.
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

}  // namespace zq
