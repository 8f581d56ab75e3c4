/*
 * Encodes a ChangeCommit into its binary form and decodes it back, falling back to the JSON reader
 * for input without the magic. encode_change_commit first computes the encoded length with
 * saturating arithmetic, so the byte limit is checked and the output reserved only once, then
 * writes the fields in table order. decode_binary reads through a ByteCursor, where every
 * shortfall becomes one Corruption message, and it bounds each count by the bytes left before
 * reserving.
 */
#include "journal/change_commit.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "base/byte_cursor.h"
#include "base/endian.h"
#include "base/fault.h"
#include "journal/change_commit_json.h"
#include "storage/page.h"

namespace zq {

namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();
// The magic plus four u64 fields: 8 + 4 × 8 = 40 bytes.
constexpr uint64_t kFixedPrefixSize = 40;  // magic, sequence, before_tx, after_tx, M
// A page entry is its 8-byte id plus the 4096-byte image, 4104 bytes in all.
constexpr uint64_t kPageEntrySize = 8 + kPageSize;
// The smallest blob entry is 64 hash characters plus the 8-byte length with no content, 72 bytes.
// Dividing the remaining bytes by it bounds the blob count.
constexpr uint64_t kBlobEntryMinSize = kBlobHashTextLength + 8;

uint64_t saturating_add(uint64_t a, uint64_t b) {
  // Gives the largest u64 when a + b would wrap. For example, a = kMaxU64 - 3 and b = 5 gives
  // kMaxU64, so an oversized record still compares above any limit.
  return a > kMaxU64 - b ? kMaxU64 : a + b;
}

// The encoded length, saturating at the largest u64.
uint64_t encoded_size(const ChangeCommit& record) {
  uint64_t n = saturating_add(kFixedPrefixSize, record.manifest.size());
  n = saturating_add(n, 8);
  // Counts each page at its held length; an image that is not one page is caught by the encoder's
  // invariant only after the limit check.
  for (const PageChange& page : record.pages) n = saturating_add(n, 8 + page.bytes.size());
  n = saturating_add(n, 8);
  for (const BlobChange& blob : record.blobs) {
    n = saturating_add(n, blob.hash.size() + 8);
    n = saturating_add(n, blob.bytes.size());
  }
  return n;
}

void append_bytes(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

bool is_hex_digit(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Every shortfall of the binary form's cursor is "truncated binary commit".
DbError truncated_commit(std::string_view) {
  // The cursor's own message is discarded, so every shortfall reads the same.
  return DbError::corruption("truncated binary commit");
}

Result<ChangeCommit> decode_binary(std::span<const uint8_t> bytes) {
  // Input shorter than the fixed prefix fails before the cursor is built; for example, 39 bytes.
  if (bytes.size() < kFixedPrefixSize) return fail(DbError::corruption("truncated binary commit"));
  ByteCursor in(bytes, &truncated_commit);
  ChangeCommit record;
  // decode_change_commit has already matched the magic, so here it is only skipped.
  ZQ_TRY(in.take(kChangeCommitMagicSize));
  ZQ_ASSIGN_OR_RETURN(record.sequence, in.read_u64());
  ZQ_ASSIGN_OR_RETURN(record.before_tx, in.read_u64());
  ZQ_ASSIGN_OR_RETURN(record.after_tx, in.read_u64());
  ZQ_ASSIGN_OR_RETURN(uint64_t manifest_size, in.read_u64());
  // take checks manifest_size against the bytes left, so a forged length fails as truncated before
  // any copy.
  ZQ_ASSIGN_OR_RETURN(std::span<const uint8_t> manifest, in.take(manifest_size));
  record.manifest.assign(manifest.begin(), manifest.end());

  ZQ_ASSIGN_OR_RETURN(uint64_t page_count, in.read_u64());
  // Dividing instead of multiplying cannot overflow. With 8216 bytes left, 8216 / 4104 = 2, so a
  // count of 2 passes and a count of 3 fails, while 3 × 4104 would wrap for a large forged count.
  if (page_count > in.remaining() / kPageEntrySize) {
    return fail(DbError::corruption("invalid binary commit page count"));
  }
  // The check above bounds this reservation by the input's own size.
  record.pages.reserve(static_cast<size_t>(page_count));
  for (uint64_t i = 0; i < page_count; ++i) {
    PageChange& page = record.pages.emplace_back();
    ZQ_ASSIGN_OR_RETURN(page.page_id, in.read_u64());
    ZQ_ASSIGN_OR_RETURN(std::span<const uint8_t> image, in.take(kPageSize));
    page.bytes.assign(image.begin(), image.end());
  }

  ZQ_ASSIGN_OR_RETURN(uint64_t blob_count, in.read_u64());
  if (blob_count > in.remaining() / kBlobEntryMinSize) {
    return fail(DbError::corruption("invalid binary commit blob count"));
  }
  record.blobs.reserve(static_cast<size_t>(blob_count));
  for (uint64_t i = 0; i < blob_count; ++i) {
    BlobChange& blob = record.blobs.emplace_back();
    ZQ_ASSIGN_OR_RETURN(std::span<const uint8_t> hash, in.take(kBlobHashTextLength));
    // Both upper- and lowercase hexadecimal digits pass; the hash is not compared with the
    // content.
    for (uint8_t c : hash) {
      if (!is_hex_digit(c)) return fail(DbError::corruption("invalid binary commit blob hash"));
    }
    blob.hash.assign(hash.begin(), hash.end());
    ZQ_ASSIGN_OR_RETURN(uint64_t length, in.read_u64());
    ZQ_ASSIGN_OR_RETURN(std::span<const uint8_t> content, in.take(length));
    blob.bytes.assign(content.begin(), content.end());
  }
  // Bytes left after the last blob make the whole record fail rather than being ignored.
  if (in.remaining() != 0) return fail(DbError::corruption("trailing binary commit data"));
  return record;
}

}  // namespace

Result<std::vector<uint8_t>> encode_change_commit(const ChangeCommit& record, uint64_t limit) {
  const uint64_t size = encoded_size(record);
  // A record of exactly `limit` bytes passes; one more byte fails before any allocation.
  if (size > limit) {
    return fail(DbError::resource_limit(
        "commit record exceeds transaction budget: commit record byte limit"));
  }
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(size));
  append_bytes(out, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kChangeCommitMagic),
                                             kChangeCommitMagicSize));
  append_le<uint64_t>(out, record.sequence);
  append_le<uint64_t>(out, record.before_tx);
  append_le<uint64_t>(out, record.after_tx);
  append_le<uint64_t>(out, record.manifest.size());
  append_bytes(out, record.manifest);
  append_le<uint64_t>(out, record.pages.size());
  for (const PageChange& page : record.pages) {
    // The decoder takes exactly kPageSize bytes per page, so a wrong-size image would shift every
    // later field; it breaks an invariant here instead.
    ZQ_INVARIANT(page.bytes.size() == kPageSize, "commit record page image is not one page");
    append_le<uint64_t>(out, page.page_id);
    append_bytes(out, page.bytes);
  }
  append_le<uint64_t>(out, record.blobs.size());
  for (const BlobChange& blob : record.blobs) {
    ZQ_INVARIANT(blob.hash.size() == kBlobHashTextLength,
                 "commit record blob hash is not 64 digits");
    append_bytes(out, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(blob.hash.data()),
                                               blob.hash.size()));
    append_le<uint64_t>(out, blob.bytes.size());
    append_bytes(out, blob.bytes);
  }
  return out;
}

Result<ChangeCommit> decode_change_commit(std::span<const uint8_t> bytes) {
  // Input shorter than 8 bytes, or not starting with the magic, goes to the JSON reader, so empty
  // input gets the JSON parser's error.
  if (bytes.size() >= kChangeCommitMagicSize &&
      std::memcmp(bytes.data(), kChangeCommitMagic, kChangeCommitMagicSize) == 0) {
    return decode_binary(bytes);
  }
  return read_change_commit_json(bytes);
}

}  // namespace zq
