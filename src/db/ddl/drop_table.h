// DROP TABLE: removes a table from the handle's table map together with its column indexes and
// every persistent retrieval index defined over it, then publishes under autopublish. The
// table's pages are neither freed nor reused; they stay in the page store as orphaned pages.
// The IF EXISTS test belongs to the statement executor.
#pragma once

#include <string_view>

#include "base/error.h"
#include "db/database.h"

namespace zq {

// The write guards; TableNotFound (the name); the publish's errors (the table stays dropped).
Status drop_table(Database& db, std::string_view table);

// drop_table alone, or in a transaction when the table carries a persistent retrieval index.
// TableNotFound when the table is absent.
Status drop_table_maintaining_retrieval(Database& db, std::string_view table);

}  // namespace zq
