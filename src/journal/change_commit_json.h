// The JSON form of ChangeCommit: the change stream handed to callers, and the reader behind
// decode_change_commit for a stored record that does not begin with the binary magic.
//
// Written compact, keys in this order, byte arrays as arrays of decimal byte values:
//   ChangeCommit {"schema_version":1,"sequence":N,"before_tx":N,"after_tx":N,
//                 "manifest":[...],"pages":[PageChange...],"blobs":[BlobChange...]}
//   PageChange   {"page_id":N,"bytes":[...]}
//   BlobChange   {"hash":"<64 hex>","bytes":[...]}
// The change stream is a JSON array of records, oldest first ([] when empty).
//
// The reader requires every key ("missing field `{}`"), refuses a repeated key ("duplicate
// field `{}`"), skips unknown keys, accepts an array of exactly the fields in key order in place
// of an object, checks numbers against their types (u32 for schema_version, u64 otherwise) and
// bytes as integers 0 to 255, and allows only white space after the value. It checks nothing
// else: page images of any length and hashes of any form are taken as read. Every failure is a
// Manifest error with the reader's message and position.
#pragma once

#include <span>
#include <string>

#include "base/error.h"
#include "journal/change_commit.h"

namespace zq {

std::string serialize_change_commit(const ChangeCommit& record);
// The change stream: the records as one JSON array.
std::string serialize_change_stream(std::span<const ChangeCommit> records);

Result<ChangeCommit> read_change_commit_json(std::span<const uint8_t> json);

}  // namespace zq
