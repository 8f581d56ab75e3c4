// Write batches: one INSERT, UPDATE or DELETE run once per parameter list, all inside one
// transaction of the batch's own, so the batch is applied whole or not at all.
//
// Every check (the text, the statement's kind, no open transaction, every row's length) runs
// before anything is written; an empty batch opens no transaction. Each row is bound and parsed
// again, as execute_prepared does.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/database.h"
#include "storage/value.h"

namespace zq {

// The total of the affected-row counts. Failures, in order: the prepare errors; Query
// "execute_many expects INSERT, UPDATE or DELETE"; Transaction "execute_many owns its
// transaction; call it outside an active transaction"; Schema "batch row expects {} parameters,
// got {}"; then a row's error (the batch rolled back), ResourceLimit "batch affected-row count
// overflow", or the transaction's errors (TransactionOutcomeUnknown when a rollback fails too).
Result<uint64_t> execute_many(Database& db, std::string_view sql,
                              std::span<const std::vector<Value>> rows);

}  // namespace zq
