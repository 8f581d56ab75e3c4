// ChangeCommit: the record of one committed transaction of a logged workspace (the manifest it
// published, the final image of every page it wrote, every blob it added) and its binary form
// "ZQCHG001", the payload of the checksummed file `change` in the commit's directory.
//
// Binary form; every integer u64 little-endian; M = manifest length, P = page count, B = blob
// count. The record ends right after the last blob: no padding, checksum or version of its own
// (the file envelope carries the checksum). The smallest record is 56 bytes.
//   | offset | width    | content                                                   |
//   | 0      | 8        | magic "ZQCHG001"                                          |
//   | 8      | 8        | sequence                                                  |
//   | 16     | 8        | before_tx                                                 |
//   | 24     | 8        | after_tx                                                  |
//   | 32     | 8        | M                                                         |
//   | 40     | M        | manifest                                                  |
//   | 40 + M | 8        | P                                                         |
//   | then   | P * 4104 | per page: page_id (8), then the 4096-byte image           |
//   | then   | 8        | B                                                         |
//   | then   | per blob | hash (64 ASCII characters, no length), length L (8), L bytes |
//
// The decoder checks every count against what the rest of the input can hold before it reads a
// page or a blob, so a forged count never makes it reserve more than the input could fill. An
// input that does not begin with the magic is read as the record's JSON form
// (journal/change_commit_json.h).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace zq {

inline constexpr char kChangeCommitMagic[] = "ZQCHG001";
inline constexpr uint64_t kChangeCommitMagicSize = 8;
inline constexpr uint64_t kBlobHashTextLength = 64;

struct PageChange {
  uint64_t page_id = 0;
  std::vector<uint8_t> bytes;  // the page image after the commit (4096 bytes when committed)
  bool operator==(const PageChange&) const = default;
};

struct BlobChange {
  std::string hash;  // the 64 hexadecimal digits of the content's BLAKE3 digest
  std::vector<uint8_t> bytes;
  bool operator==(const BlobChange&) const = default;
};

struct ChangeCommit {
  uint32_t schema_version = 1;  // not stored in the binary form; its decoder sets 1
  uint64_t sequence = 0;        // equal to the name of the commit's directory
  uint64_t before_tx = 0;       // the manifest clock when the transaction began
  uint64_t after_tx = 0;        // the clock of the manifest the commit published
  std::vector<uint8_t> manifest;
  std::vector<PageChange> pages;  // ascending page ids
  std::vector<BlobChange> blobs;  // in the order of the manifest's cas_hashes
  bool operator==(const ChangeCommit&) const = default;
};

// The binary form, or ResourceLimit "commit record exceeds transaction budget: commit record
// byte limit" when it would be longer than `limit` bytes (a record of exactly `limit` bytes is
// accepted). Pages and hashes are written as held.
Result<std::vector<uint8_t>> encode_change_commit(const ChangeCommit& record, uint64_t limit);

// The record from its binary form (Corruption on any malformed input) or, for an input that does
// not begin with the magic, from its JSON form (Manifest with the reader's message).
Result<ChangeCommit> decode_change_commit(std::span<const uint8_t> bytes);

}  // namespace zq
