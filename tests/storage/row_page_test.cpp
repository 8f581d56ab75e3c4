/*
 * Checks the row page layout and its operations on 4096-byte pages. The 28-byte header holds a u64
 * page id, a type byte of 1, a u16 slot count at 9, a u16 free-space pointer at 11, a u64
 * next-page link at 13 whose all-ones value means none, three reserved bytes and a u32 checksum at
 * 24. Records pack downward from the page end while 4-byte slots (u16 offset, u16 length) grow
 * upward from byte 28, so free space is the gap between them. Tests cover capacity, header
 * validation, bounded reads, envelope stamping, dropping trailing slots and faults on unchecked
 * buffers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/endian.h"
#include "base/fault.h"
#include "storage/row_page.h"
#include "support/error_text.h"

namespace zq {
namespace {

using testing::error_text;

std::vector<uint8_t> bytes_of(size_t n, uint8_t fill) {
  return std::vector<uint8_t>(n, fill);
}

TEST(RowPage, NewPageHasHeaderFieldsAndNoSlots) {
  const Page page = create_row_page(0x1122334455667788);
  EXPECT_EQ(load_u64(page.data()), 0x1122334455667788u);
  EXPECT_EQ(page[8], 1);
  EXPECT_EQ(load_u16(page.data() + 9), 0);
  // An empty page's free-space pointer sits at the page end, 4096.
  EXPECT_EQ(load_u16(page.data() + 11), 4096);
  EXPECT_EQ(load_u64(page.data() + 13), ~uint64_t{0});
  EXPECT_EQ(load_u32(page.data() + 24), 0u);
  EXPECT_EQ(read_row_page_next(page), std::nullopt);
  // 4096 - 28 header bytes = 4068 free for records and slots.
  EXPECT_EQ(row_page_free_space(page), 4068u);
  EXPECT_TRUE(check_row_page_header(page));
}

TEST(RowPage, InsertPacksRecordsDownwardAndAppendsSlots) {
  Page page = create_row_page(1);
  ASSERT_EQ(insert_row_slot(page, bytes_of(10, 0xAA)), 0);
  ASSERT_EQ(insert_row_slot(page, bytes_of(6, 0xBB)), 1);
  EXPECT_EQ(load_u16(page.data() + 9), 2);
  // The pointer drops by the 16 record bytes; the 10-byte record fills 4086..4095 and the 6-byte
  // one 4080..4085.
  EXPECT_EQ(load_u16(page.data() + 11), 4096 - 16);
  // Slot 0 at 28: offset 4086, length 10; slot 1 at 32: offset 4080, length 6.
  EXPECT_EQ(load_u16(page.data() + 28), 4086);
  EXPECT_EQ(load_u16(page.data() + 30), 10);
  EXPECT_EQ(load_u16(page.data() + 32), 4080);
  EXPECT_EQ(load_u16(page.data() + 34), 6);
  EXPECT_EQ(page[4086], 0xAA);
  EXPECT_EQ(page[4095], 0xAA);
  EXPECT_EQ(page[4080], 0xBB);
  // Each insert costs its record plus a 4-byte slot: 16 record bytes and 8 slot bytes here.
  EXPECT_EQ(row_page_free_space(page), 4068u - 16 - 8);
  const auto slot = read_row_slot(page, 1);
  ASSERT_TRUE(slot);
  EXPECT_EQ(slot->offset, 4080);
  EXPECT_EQ(slot->length, 6);
  const auto record = read_slot_record(page, 0);
  ASSERT_TRUE(record);
  EXPECT_EQ(std::vector<uint8_t>(record->begin(), record->end()), bytes_of(10, 0xAA));
}

TEST(RowPage, LargestRecordFillsAnEmptyPageExactly) {
  Page page = create_row_page(1);
  // 4064 record bytes plus one 4-byte slot use all 4068 free bytes.
  ASSERT_TRUE(insert_row_slot(page, bytes_of(4064, 1)));
  EXPECT_EQ(row_page_free_space(page), 0u);
  EXPECT_TRUE(check_row_page_header(page));
}

TEST(RowPage, RecordOneByteTooLargeIsPageFullAndLeavesPageUnchanged) {
  Page page = create_row_page(1);
  const Page before = page;
  const auto r = insert_row_slot(page, bytes_of(4065, 1));
  // The requested size counts the 4-byte slot, 4065 + 4 = 4069, and a refused insert changes no
  // byte.
  EXPECT_EQ(error_text(r), "page full: requested 4069 bytes, only 4068 available");
  EXPECT_EQ(page, before);
}

TEST(RowPage, EmptyRecordsFillAllSlotsUpToTheLastIndex) {
  Page page = create_row_page(1);
  // Empty records cost only their slot, so 4068 / 4 = 1017 fit, indices 0 through kMaxSlotIndex.
  for (uint32_t i = 0; i <= kMaxSlotIndex; ++i) ASSERT_EQ(insert_row_slot(page, {}), i);
  EXPECT_EQ(read_slot_count(page), 1017);
  EXPECT_EQ(row_page_free_space(page), 0u);
  EXPECT_EQ(error_text(insert_row_slot(page, {})),
            "page full: requested 4 bytes, only 0 available");
  EXPECT_TRUE(read_row_slot(page, kMaxSlotIndex));
  EXPECT_TRUE(check_row_page_header(page));
}

TEST(RowPage, ChangesResetChecksumAndReservedBytes) {
  Page page = create_row_page(1);
  // Reserved bytes 21..23 and a stamped checksum are set first so the test can see the insert
  // clear them.
  page[21] = page[22] = page[23] = 0x55;
  stamp_page_checksum(page);
  ASSERT_TRUE(insert_row_slot(page, bytes_of(30, 2)));
  EXPECT_EQ(load_u32(page.data() + 24), 0u);
  EXPECT_EQ(page[21] | page[22] | page[23], 0);
  // After a change the checksum field is zero, and verify_page_checksum accepts the page in that
  // state.
  EXPECT_TRUE(verify_page_checksum(1, page));

  page[22] = 7;
  stamp_page_checksum(page);
  // Setting the next link counts as a change: it also clears the checksum and the reserved byte.
  set_next_page_link(page, 42);
  EXPECT_EQ(read_row_page_next(page), 42u);
  EXPECT_EQ(load_u32(page.data() + 24), 0u);
  EXPECT_EQ(page[22], 0);
  // Clearing the link stores all ones, the value read back as no next page.
  set_next_page_link(page, std::nullopt);
  EXPECT_EQ(load_u64(page.data() + 13), ~uint64_t{0});
}

TEST(RowPage, HeaderCheckRefusesBadBuffers) {
  struct Case {
    const char* name;
    std::vector<uint8_t> buffer;
    const char* text;
  };
  // Builds a page buffer with a forged type, slot count and free-space pointer; the cases show the
  // header must satisfy 28 + 4 * slot_count <= free_space_ptr <= 4096.
  auto page_with = [](uint8_t type, uint16_t slots, uint16_t free_ptr) {
    Page p = create_row_page(1);
    p[8] = type;
    store_u16(p.data() + 9, slots);
    store_u16(p.data() + 11, free_ptr);
    return std::vector<uint8_t>(p.begin(), p.end());
  };
  const Case cases[] = {
      {"short", std::vector<uint8_t>(27, 1), "buffer too small: needed 28 bytes, got 27"},
      {"columnar type", page_with(2, 0, 4096), "invalid page type discriminant: 0x02"},
      {"zero type", page_with(0, 0, 4096), "invalid page type discriminant: 0x00"},
      {"free ptr below header", page_with(1, 0, 27),
       "data corruption: row page header out of range: slot_count=0, free_space_ptr=27"},
      {"free ptr past page", page_with(1, 0, 4097),
       "data corruption: row page header out of range: slot_count=0, free_space_ptr=4097"},
      {"slots overlap records", page_with(1, 3, 39),
       "data corruption: row page header out of range: slot_count=3, free_space_ptr=39"},
      {"slot count past page", page_with(1, 65535, 4096),
       "data corruption: row page header out of range: slot_count=65535, free_space_ptr=4096"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(check_row_page_header(c.buffer)), c.text) << c.name;
  }
  // Three slots end at 28 + 12 = 40, so a pointer of 40 is the lowest one accepted.
  EXPECT_TRUE(check_row_page_header(page_with(1, 3, 40)));
}

TEST(RowPage, SlotReadsAreBounded) {
  Page page = create_row_page(1);
  ASSERT_TRUE(insert_row_slot(page, bytes_of(24, 0)));
  // Slot index 1 is past the count of 1.
  EXPECT_EQ(error_text(read_row_slot(page, 1)), "offset 1 out of bounds for region of 1 bytes");
  // An unchecked page claiming more slots than fit still never reads past the slot array.
  store_u16(page.data() + 9, 2000);
  // With a forged count of 2000, slot 1017 would start at 28 + 4 * 1017 = 4096, the page end.
  EXPECT_EQ(error_text(read_row_slot(page, 1017)),
            "data corruption: slot array out of page bounds");
}

TEST(RowPage, InsertIntoUncheckedPageWithBrokenHeaderFailsWithoutWriting) {
  Page page = create_row_page(1);
  // A pointer of 5000 lies past the page; insert checks the header itself and leaves the bytes
  // untouched.
  store_u16(page.data() + 11, 5000);
  const Page before = page;
  EXPECT_EQ(error_text(insert_row_slot(page, bytes_of(8, 1))),
            "data corruption: row page header out of range: slot_count=0, free_space_ptr=5000");
  EXPECT_EQ(page, before);
}

TEST(RowPage, StampWritesEndedFieldOnly) {
  Page page = create_row_page(1);
  ASSERT_TRUE(insert_row_slot(page, bytes_of(24, 0)));
  ASSERT_TRUE(insert_row_slot(page, bytes_of(23, 0)));
  stamp_page_checksum(page);
  const uint32_t checksum = load_u32(page.data() + 24);
  // Stamping writes the u64 at bytes 8..15 of the record's envelope and leaves bytes 0..7 alone.
  ASSERT_TRUE(stamp_row_envelope(page, 0, 77));
  const auto slot = read_row_slot(page, 0);
  EXPECT_EQ(load_u64(page.data() + slot->offset + 8), 77u);
  EXPECT_EQ(load_u64(page.data() + slot->offset), 0u);
  EXPECT_EQ(load_u32(page.data() + 24), checksum);  // the cache restamps on write
  // Because the checksum was not restamped, the page no longer verifies.
  EXPECT_FALSE(verify_page_checksum(1, page));

  // Slot 1's record is 23 bytes, one short of the 24-byte envelope; slot 2 does not exist.
  EXPECT_EQ(error_text(stamp_row_envelope(page, 1, 77)),
            "data corruption: row record is shorter than its MVCC envelope");
  EXPECT_EQ(error_text(stamp_row_envelope(page, 2, 77)),
            "offset 2 out of bounds for region of 2 bytes");
}

TEST(RowPage, DroppingTrailingSlotsGivesBackThePageAsItWasBeforeTheirAppends) {
  // For 0, 1 and 2 kept slots, appending two records and dropping them must restore every byte,
  // including the freed record space and slot entries.
  for (const uint16_t keep : {0, 1, 2}) {
    Page page = create_row_page(1);
    for (uint16_t s = 0; s < keep; ++s) ASSERT_TRUE(insert_row_slot(page, bytes_of(30 + s, 7)));
    const Page before = page;
    ASSERT_TRUE(insert_row_slot(page, bytes_of(50, 8)));
    ASSERT_TRUE(insert_row_slot(page, bytes_of(9, 9)));
    ASSERT_TRUE(drop_trailing_row_slots(page, keep));
    EXPECT_EQ(page, before) << keep;
  }

  Page page = create_row_page(1);
  ASSERT_TRUE(insert_row_slot(page, bytes_of(30, 7)));
  ASSERT_TRUE(insert_row_slot(page, bytes_of(30, 7)));
  store_u16(page.data() + 28, 20);  // slot 0's record would start inside the slot array
  EXPECT_EQ(error_text(drop_trailing_row_slots(page, 1)),
            "data corruption: row record out of page bounds");
}

TEST(RowPage, StampRefusesEnvelopePastThePage) {
  Page page = create_row_page(1);
  ASSERT_TRUE(insert_row_slot(page, bytes_of(24, 0)));
  store_u16(page.data() + 28, 4081);  // envelope would end at 4097
  EXPECT_EQ(error_text(stamp_row_envelope(page, 0, 5)),
            "data corruption: row envelope is out of page bounds");
  store_u16(page.data() + 28, 4080);
  EXPECT_TRUE(stamp_row_envelope(page, 0, 5));
}

TEST(RowPage, StampRefusesDamagedSlotPointingIntoTheHeader) {
  // Each offset lies below byte 32, where the single slot's entry ends, and the refused stamp
  // leaves the page unchanged.
  for (uint16_t offset : {0, 8, 31}) {
    Page page = create_row_page(1);
    ASSERT_TRUE(insert_row_slot(page, bytes_of(24, 0)));
    store_u16(page.data() + 28, offset);
    const Page before = page;
    EXPECT_EQ(error_text(stamp_row_envelope(page, 0, 0xFFFF)),
              "data corruption: row envelope is out of page bounds")
        << offset;
    EXPECT_EQ(page, before);
  }
}

TEST(RowPage, SlotRecordReadsAreBoundedByTheBuffer) {
  Page page = create_row_page(1);
  ASSERT_TRUE(insert_row_slot(page, bytes_of(40, 3)));
  ASSERT_TRUE(insert_row_slot(page, bytes_of(40, 4)));
  struct Case {
    const char* name;
    size_t buffer_len;
    uint16_t slot0_offset;
    uint32_t slot;
    const char* text;
  };
  // Slot 0's record is 40 bytes, so at offset 4060 it would end at 4100, past 4096; a 35-byte
  // buffer lacks the last byte of slot 1's entry at 32..35; a 100-byte buffer ends before offset
  // 4056.
  const Case cases[] = {
      {"slot beyond count", 4096, 4056, 2, "offset 2 out of bounds for region of 2 bytes"},
      {"slot array beyond short buffer", 35, 4056, 1,
       "data corruption: slot array out of page bounds"},
      {"record beyond buffer", 4096, 4060, 0, "data corruption: row record out of page bounds"},
      {"record beyond short buffer", 100, 4056, 0,
       "data corruption: row record out of page bounds"},
  };
  for (const Case& c : cases) {
    Page p = page;
    store_u16(p.data() + 28, c.slot0_offset);
    // The span limits what read_slot_record may read, independently of the page behind it.
    std::span<const uint8_t> buffer(p.data(), c.buffer_len);
    EXPECT_EQ(error_text(read_slot_record(buffer, c.slot)), c.text) << c.name;
  }
}

TEST(RowPage, OperationsOnUncheckedBuffersAreInternalFaults) {
  Page page = create_row_page(1);
  // Type 2 makes the page invalid; these calls expect an already checked page and throw
  // InternalFault instead of returning an error.
  page[8] = 2;
  EXPECT_THROW(read_slot_count(page), InternalFault);
  EXPECT_THROW(insert_row_slot(page, bytes_of(1, 0)), InternalFault);
  // 20 bytes cannot hold the 28-byte header.
  const std::vector<uint8_t> tiny(20, 1);
  try {
    (void)read_slot_record(tiny, 0);
    FAIL() << "expected an internal fault";
  } catch (const InternalFault& f) {
    EXPECT_NE(std::string(f.what()).find("row page header validated on construction"),
              std::string::npos);
  }
  EXPECT_THROW(read_row_page_view_next(tiny), InternalFault);
}

}  // namespace
}  // namespace zq
