// Row writes at the database level: append_row and end_row_versions, the two operations every
// INSERT, UPDATE and DELETE reaches the storage through. They own the database-wide steps (the
// write guards, the clock, the storage guard, the closing publish under autopublish); the page
// work is TableStorage's (storage/table_storage.h).
//
// The clock advances once per appended version and once per end_row_versions call, also when a
// later step fails (the stamp is then spent). A failing closing publish is returned although the
// change stays in the live database; inside a transaction the next publish writes it, and a write
// outside one is undone by its caller (db/txn/write_guards.h). Outside a transaction on a
// workspace without the commit log, end_row_versions keeps the pending-end-stamps marker
// (journal/pending_end_stamps.h) from before its first stamp until its manifest is in place.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/access/table_scans.h"
#include "db/database.h"
#include "storage/value.h"

namespace zq {

// Appends one version whose values already passed the executor's schema checks. Fails, before
// anything changes, on a logged workspace outside a transaction and on a read-only store; then
// with check_record_fits_page's Schema errors (only the manifest-durable flag cleared).
// REQUIRES: the table exists.
Status append_row(Database& db, std::string_view table_name, std::vector<Value> values);

// Ends the versions at the addresses of `rows` (a match list; only the addresses are read) with
// one stamp, taken first, also for an empty list. The first failing version ends the call and
// those stamped before it stay stamped. Returns the number of rows. Makes no policy check: the
// callers apply the transaction rule and the read-only refusal.
// REQUIRES: the table exists.
Result<uint64_t> end_row_versions(Database& db, std::string_view table_name,
                                  std::span<const MatchedRow> rows);

}  // namespace zq
