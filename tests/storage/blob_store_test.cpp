/*
 * Tests the in-memory BlobStore. put_blob stores each distinct content once and returns indexes in
 * first-insertion order. Each entry records its blake3 digest and size. read_entry past the last
 * entry fails with a miss naming the index, and a copied store changes independently of its
 * source.
 */
#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "base/hash.h"
#include "storage/blob_store.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;

// Views the string's bytes as unsigned bytes without copying them.
std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(MemoryBlobStore, SameBytesGetTheSameIndexAndOneEntry) {
  BlobStore store = create_memory_blob_store();
  const std::string text(40, 'z');
  EXPECT_EQ(store.put_blob(as_bytes(text)), 0u);
  EXPECT_EQ(store.put_blob(as_bytes("another payload")), 1u);
  // The repeated 40-byte text gets back its first index, 0, and adds no entry.
  EXPECT_EQ(store.put_blob(as_bytes(text)), 0u);
  EXPECT_EQ(store.entry_count(), 2u);
  EXPECT_EQ(store.entry_digest(0), blake3(text));
  EXPECT_EQ(store.entry_size(0), 40u);
  const auto payload = store.read_entry(1);
  ASSERT_TRUE(payload);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(payload->data()), payload->size()),
            "another payload");
}

TEST(MemoryBlobStore, EmptyByteStringIsAnEntryNamedByTheDigestOfNoInput) {
  BlobStore store = create_memory_blob_store();
  EXPECT_EQ(store.put_blob({}), 0u);
  EXPECT_EQ(store.entry_size(0), 0u);
  // Empty input still creates an entry; its digest is pinned by the hex form.
  EXPECT_EQ(to_hex(store.entry_digest(0)),
            "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(MemoryBlobStore, ReadingPastTheEntriesIsCasMissNamingTheIndex) {
  BlobStore store = create_memory_blob_store();
  // Even an empty store names the requested index in the miss.
  EXPECT_EQ(error_text(store.read_entry(0)), "content-addressable storage miss for hash id 0");
  ASSERT_TRUE(store.put_blob(as_bytes("x")));
  EXPECT_TRUE(store.read_entry(0));
  EXPECT_EQ(error_text(store.read_entry(7)), "content-addressable storage miss for hash id 7");
}

TEST(MemoryBlobStore, CopiesAreIndependent) {
  BlobStore a = create_memory_blob_store();
  ASSERT_TRUE(a.put_blob(as_bytes("first")));
  BlobStore b = a;
  ASSERT_TRUE(b.put_blob(as_bytes("second")));
  EXPECT_EQ(a.entry_count(), 1u);
  EXPECT_EQ(b.entry_count(), 2u);
  // a never saw "second", so its next blob takes index 1, the same index b gave "second".
  EXPECT_EQ(a.put_blob(as_bytes("third")), 1u);
}

}  // namespace
}  // namespace zq
