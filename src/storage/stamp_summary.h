// StampSummary: per row page of a table's chain, a digest of its envelopes' stamps (how many,
// how many ended, the bounds of the created and ended stamps) with which COUNT(*) answers a
// whole page at a snapshot without reading its envelopes.
//
// The summary lives in memory only. It starts empty whenever a table is loaded (open, import,
// reload, rollback), an entry is made by the counting walk the first time it reads a page's
// envelopes, and every append and every ending stamp keeps the entry of its page current. An
// entry also remembers the page's slot count and checksum field as they were when it was made,
// so a page whose bytes changed any other way (read back from the store after someone else
// wrote it) no longer matches and is walked again. Owns nothing but its entries; never reads
// a page itself.
//
// An entry may also hold one column of its page as the whole-table read of that column takes it
// (PageColumn): made by that read the first time it reads every record of the page in place,
// dropped by every append, ending stamp or relink of the page (made anew by the next read), and
// checked against the page's slot count and checksum field as the stamps are.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "base/saturating.h"
#include "storage/page.h"

namespace zq {

// The stamps of one page's envelopes, in summary.
struct PageStamps {
  uint32_t envelopes = 0;
  uint32_t ended = 0;  // envelopes with an ended stamp
  uint64_t min_created = std::numeric_limits<uint64_t>::max();
  uint64_t max_created = 0;
  uint64_t min_ended = std::numeric_limits<uint64_t>::max();  // over the ended envelopes
  uint64_t max_ended = 0;
  // The page's checksum field when the entry was last brought up to date: a page showing
  // another one, or a slot count other than `envelopes`, is walked.
  uint32_t checksum_field = 0;

  void add(const RowEnvelope& envelope);
  // The number of envelopes visible at `snapshot` when every envelope of the page is on the same
  // side of it for both stamps; nothing when the envelopes would have to be read one by one.
  std::optional<uint64_t> visible_at(uint64_t snapshot) const;
  bool operator==(const PageStamps&) const = default;
};

// One column of a row page's records as a read of that column alone takes them: per slot its
// stamps, whether the field is an Int (and its value), and the byte lengths of all the record's
// texts and blobs (a stored one's from its blob store entry, which never changes).
struct PageColumn {
  struct Slot {
    uint64_t created = 0;
    uint64_t ended = 0;
    uint64_t text_bytes = 0;  // the record's texts and blobs, in bytes
    bool is_int = false;      // the field is an Int: its value is in `ids`

    bool visible_at(uint64_t snapshot) const {
      return RowEnvelope{created, ended, 0}.visible_at(snapshot);
    }
  };
  size_t field = 0;    // the column read
  size_t columns = 0;  // the records' field count
  // The page's checksum field when the column was read: as PageStamps::checksum_field.
  uint32_t checksum_field = 0;
  std::vector<Slot> slots;   // one per slot, in slot order
  std::vector<int64_t> ids;  // the field's value per slot; 0 where it is no Int
  PageStamps stamps;         // the slots' stamps, in summary
  bool all_int = true;       // every slot's field is an Int
  uint64_t text_bytes = 0;   // over all slots, saturating

  // Empties the column for a read of `field` of `columns` fields on a page of `slot_count`.
  void restart(size_t field_in, size_t columns_in, uint32_t checksum_field_in,
               uint16_t slot_count);
  // The next slot.
  void add(const Slot& slot, int64_t id) {
    slots.push_back(slot);
    ids.push_back(id);
    stamps.add(RowEnvelope{slot.created, slot.ended, 0});
    all_int = all_int && slot.is_int;
    text_bytes = saturating_add(text_bytes, slot.text_bytes);
  }
};

class StampSummary {
 public:
  // The entry of `page_id` when it still matches the page's slot count and checksum field.
  // `position` is the page's place in its chain (0 for the first page): entries made in chain
  // order, as walks and appends make them, are found there without a lookup.
  const PageStamps* find(uint64_t page_id, size_t position, uint16_t slot_count,
                         uint32_t checksum_field) const;
  void put(uint64_t page_id, const PageStamps& stamps);
  void forget(uint64_t page_id);

  // A new, empty row page.
  void start_page(uint64_t page_id, uint32_t checksum_field);
  // A version appended at the page's next slot with `created` (no ended stamp); the page's
  // checksum field after the append is `checksum_field`.
  void note_append(uint64_t page_id, uint64_t created, uint32_t checksum_field);
  // The page's checksum field changed with no envelope changing (its next link was set).
  void note_relink(uint64_t page_id, uint32_t checksum_field);
  // A version whose ended stamp was `before` got `after`.
  void note_end(uint64_t page_id, uint64_t before, uint64_t after);

  // The column `field` of `page_id`'s records (`columns` fields each) when it was kept and still
  // matches the page's slot count and checksum field; `position` as for find().
  const PageColumn* find_column(uint64_t page_id, size_t position, uint16_t slot_count,
                                uint32_t checksum_field, size_t field, size_t columns) const;
  // Keeps `column` for `page_id`, in place of any column kept for it.
  void put_column(uint64_t page_id, PageColumn column);

  // The pages that have a usable entry.
  size_t size() const;
  // The pages whose column is kept.
  size_t kept_columns() const;

 private:
  struct Entry {
    uint64_t page_id = 0;
    PageStamps stamps;
    bool live = false;  // a forgotten entry keeps its place until the page's next put
    std::optional<PageColumn> column;  // kept apart from `live`: put() leaves it alone
  };
  // The entry of `page_id` at `position` or through the index, or null.
  const Entry* entry_at(uint64_t page_id, size_t position) const;
  // The entry of `page_id`, or null; the newest entry is checked first.
  Entry* entry_of(uint64_t page_id);
  // The live entry of `page_id` with its kept column dropped (the page changes), or null.
  PageStamps* changing_stamps(uint64_t page_id);

  std::vector<Entry> entries_;                  // in the order first made
  std::unordered_map<uint64_t, size_t> index_;  // page id -> its place in entries_
};

}  // namespace zq
