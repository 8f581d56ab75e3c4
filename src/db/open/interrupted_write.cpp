#include "db/open/interrupted_write.h"

#include <optional>

#include "storage/late_stamps.h"
#include "storage/row_page.h"

namespace zq {
namespace {

// The page, read and verified; nullopt when it cannot be read or does not verify (the load then
// reports what it finds).
std::optional<Page> read_verified(const PageStore& store, uint64_t id) {
  Page page;
  if (!store.read_page_into(id, page) || !verify_page_checksum(id, page)) return std::nullopt;
  return page;
}

Status write_back(PageStore& store, uint64_t id, Page& page) {
  stamp_page_checksum(page);
  return store.write_page(id, page);
}

// The tail page as the manifest declares it: no link onward, no version created after the clock,
// no end stamp after it.
Status put_back_tail(PageStore& store, const Manifest& manifest, uint64_t tail_id) {
  std::optional<Page> page = read_verified(store, tail_id);
  if (!page || !check_row_page_header(*page)) return ok();
  bool changed = false;
  const std::optional<uint64_t> next = read_row_page_next(*page);
  if (next && *next >= manifest.page_count) {
    set_next_page_link(*page, std::nullopt);
    changed = true;
  }
  const Result<uint16_t> keep = row_slots_created_by(*page, manifest.clock);
  if (!keep) return ok();
  const uint16_t slot_count = read_slot_count(*page);
  // A declared tail always keeps a version; one without any is not this kind of leftover.
  if (*keep == 0 && slot_count > 0) return ok();
  if (*keep < slot_count) {
    if (!drop_trailing_row_slots(*page, *keep)) return ok();
    changed = true;
  }
  const Result<bool> cleared = clear_end_stamps_after(*page, manifest.clock);
  if (!cleared) return ok();
  if (!changed && !*cleared) return ok();
  return write_back(store, tail_id, *page);
}

// Every page of the chain before its tail, each end stamp after the clock cleared.
Status clear_late_end_stamps(PageStore& store, const Manifest& manifest, const TableMeta& table) {
  std::optional<uint64_t> current = table.first_page;
  uint64_t steps = 0;
  while (current && *current != table.tail_id && *current < manifest.page_count &&
         ++steps <= manifest.page_count) {
    const uint64_t id = *current;
    std::optional<Page> page = read_verified(store, id);
    if (!page) return ok();
    const Result<std::optional<uint64_t>> next = chain_page_next(*page);
    const Result<bool> cleared = clear_end_stamps_after(*page, manifest.clock);
    if (!next || !cleared) return ok();
    if (*cleared) ZQ_TRY(write_back(store, id, *page));
    current = *next;
  }
  return ok();
}

}  // namespace

Status put_back_interrupted_write(PageStore& store, const Manifest& manifest, bool walk_chains) {
  for (const TableMeta& table : manifest.tables) {
    if (!table.tail_id || *table.tail_id >= manifest.page_count) continue;
    if (walk_chains) ZQ_TRY(clear_late_end_stamps(store, manifest, table));
    ZQ_TRY(put_back_tail(store, manifest, *table.tail_id));
  }
  return ok();
}

}  // namespace zq
