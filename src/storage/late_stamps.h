// Stamps later than a clock: what a write that was never published left on a chain page.
//
// A write outside a transaction on a workspace without the commit log writes its pages before
// the manifest that publishes it. When it fails or its process dies in between, the pages the
// manifest declares can hold versions created, and end stamps given, after the manifest's clock;
// nothing that was ever published holds either. These helpers find and take them back on one
// page buffer; the caller reads and writes the pages (db/open/interrupted_write.h).
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "storage/page.h"

namespace zq {

// The chain link of a row or cold page buffer, its header checked: InvalidPageType for any other
// page, the header checks' errors.
Result<std::optional<uint64_t>> chain_page_next(PageView page);

// Sets every end stamp later than `clock` on a row or cold page back to 0 (live); returns whether
// anything changed. The checksum is left alone. The header checks' and slot bounds' errors.
Result<bool> clear_end_stamps_after(PageSpan page, uint64_t clock);

// On a row page: how many leading slots hold versions created at or before `clock`, counted
// from the end: the slots after them all hold later versions. The slot bounds' errors.
// REQUIRES: the page passed check_row_page_header.
Result<uint16_t> row_slots_created_by(PageView page, uint64_t clock);

}  // namespace zq
