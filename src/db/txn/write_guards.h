// The guards every writing operation starts with, in this order: a logged workspace outside a
// transaction is refused (Transaction "low-level mutations on a logged workspace require an
// explicit transaction; SQL queries are atomic automatically"), a read-only page store is
// refused (ReadOnly), then the manifest-durable flag is cleared. A refused write changes nothing.
#pragma once

#include "base/error.h"
#include "db/database.h"

namespace zq {

Status begin_mutation(Database& db);

}  // namespace zq
