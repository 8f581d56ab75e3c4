/*
 * Tests the page-level helpers: the checksum over a page without its own checksum field and the
 * error text for a mismatch, the little-endian encoding of row envelopes and their visibility at a
 * snapshot, and the row address that packs a page id and a slot.
 */
#include <gtest/gtest.h>

#include "base/endian.h"
#include "storage/page.h"
#include "storage/row_page.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;

TEST(PageChecksum, MatchesIndependentBlake3OfThePageWithoutItsChecksumField) {
  // Reference: b3sum over bytes 0..23 and 28..4095 of an empty row page with id 7 gives a digest
  // starting e8 37 47 1e.
  Page page = create_row_page(7);
  EXPECT_EQ(compute_page_checksum(page), 0x1e4737e8u);
  // The checksum field itself is not hashed.
  store_u32(page.data() + kChecksumOffset, 0xdeadbeef);
  EXPECT_EQ(compute_page_checksum(page), 0x1e4737e8u);
}

TEST(PageChecksum, UnstampedPageVerifiesAndStampedPageVerifiesAgainstContent) {
  Page page = create_row_page(3);
  // A fresh page that has never been stamped still verifies.
  EXPECT_TRUE(verify_page_checksum(3, page));
  stamp_page_checksum(page);
  EXPECT_NE(load_u32(page.data() + kChecksumOffset), 0u);
  EXPECT_TRUE(verify_page_checksum(3, page));
}

TEST(PageChecksum, ChangedByteAfterStampingIsReportedWithBothChecksums) {
  Page page = create_row_page(9);
  stamp_page_checksum(page);
  const uint32_t stored = load_u32(page.data() + kChecksumOffset);
  // Flipping one bit after stamping makes the stored and computed checksums differ.
  page[100] ^= 1;
  const uint32_t computed = compute_page_checksum(page);
  char expected[128];
  std::snprintf(expected, sizeof expected,
                "data corruption: page 9 checksum mismatch (stored 0x%08x, computed 0x%08x)",
                stored, computed);
  EXPECT_EQ(error_text(verify_page_checksum(9, page)), expected);
}

TEST(PageChecksum, MismatchTextPadsChecksumsToEightLowerCaseDigits) {
  Page page = create_row_page(1);
  store_u32(page.data() + kChecksumOffset, 0x1f);
  const std::string text = error_text(verify_page_checksum(1, page));
  // The stored value 0x1f is printed as 0x0000001f.
  EXPECT_NE(text.find("(stored 0x0000001f, computed 0x"), std::string::npos) << text;
}

TEST(RowEnvelope, EncodesThreeLittleEndianWordsAndDecodesBack) {
  const RowEnvelope e{0x0102030405060708, 9, 0};
  uint8_t raw[kRowEnvelopeSize];
  encode_row_envelope(e, raw);
  // The created stamp is stored low byte first, so byte 0 holds 0x08 and byte 7 holds 0x01, and
  // byte 8 starts the ended stamp with 9.
  EXPECT_EQ(raw[0], 0x08);
  EXPECT_EQ(raw[7], 0x01);
  EXPECT_EQ(raw[8], 9);
  EXPECT_EQ(decode_row_envelope(raw), e);
}

TEST(RowEnvelope, VisibilityFollowsCreatedAndEndedStamps) {
  struct Case {
    RowEnvelope e;
    uint64_t snapshot;
    bool visible;
  };
  // A row is visible when created ≤ snapshot and ended is either 0 or greater than the snapshot.
  // For {5, 8}, snapshot 7 is visible and 8 is not.
  const Case cases[] = {
      {{5, 0, 0}, 4, false}, {{5, 0, 0}, 5, true},  {{5, 0, 0}, 100, true},
      {{5, 8, 0}, 7, true},  {{5, 8, 0}, 8, false}, {{5, 8, 0}, 9, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.e.visible_at(c.snapshot), c.visible)
        << c.e.created << "/" << c.e.ended << " @ " << c.snapshot;
  }
}

TEST(RowAddress, PageIdInHighBitsSlotInLowSixteen) {
  // The page id goes above the low 16 bits: 1 × 65536 + 1 = 65537.
  EXPECT_EQ(make_row_address(1, 1), 65537u);
  EXPECT_EQ(row_address_page(65537), 1u);
  EXPECT_EQ(row_address_slot(65537), 1u);
  // The largest 48-bit page id and 16-bit slot come back intact.
  const RowAddress a = make_row_address(0xFFFFFFFFFFFF, 0xFFFF);
  EXPECT_EQ(row_address_page(a), 0xFFFFFFFFFFFFu);
  EXPECT_EQ(row_address_slot(a), 0xFFFFu);
}

}  // namespace
}  // namespace zq
