// The row writes in the run-in-transaction forms of db/txn/transaction.h: the write bodies of
// db/write/write_bodies.h inside a transaction of their own, or inside the caller's. The
// `_maintaining_retrieval` members take the transaction form only for a table that carries a
// persistent retrieval index; otherwise they run the plain storage operation with no transaction
// handling at all.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/access/table_scans.h"
#include "db/database.h"
#include "db/txn/transaction.h"
#include "storage/value.h"

namespace zq {

struct UpdateWork;  // db/write/write_bodies.h

// A multi-row INSERT: insert_rows_each in a transaction of its own, or joined.
Status run_insert_in_transaction(Database& db, std::string_view table,
                                 std::vector<std::vector<Value>> rows);
// An UPDATE: update_row_versions in a transaction of its own, or joined; the number of rows.
Result<uint64_t> run_update_in_transaction(Database& db, UpdateWork& work);

// One row: append_row alone, or insert_row_version in a transaction.
Status append_row_maintaining_retrieval(Database& db, std::string_view table,
                                        std::vector<Value> values);
// end_row_versions alone, or delete_row_versions in a transaction; the number of ended rows.
Result<uint64_t> end_row_versions_maintaining_retrieval(Database& db, std::string_view table,
                                                        std::span<const MatchedRow> rows);
// `body` alone, or in a transaction when a persistent retrieval index names `table`.
Status run_maintaining_retrieval(Database& db, std::string_view table, TransactionBody body);

}  // namespace zq
