// execute_retrieval_request: the one entry point of ranked search. It reads a retrieval request,
// checks its bounds, runs its single-table SELECT under the caller's limits, ranks the rows by
// full text, vector distance or both fused, and answers with the hits as one compact JSON text.
//
// The database is only read. Everything built for the request (the SELECT's rows, a transient
// corpus or vector index, the fusion) is dropped when the call returns, on success and failure
// alike. A cancel flag set by another thread, or a deadline reached, is noticed before the
// request is read, during the SELECT and once more after the search, which then discards its
// hits.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "db/budget.h"
#include "db/database.h"

namespace zq {

// The caller's limits are lowered to 100,000 scanned rows, 16 MiB and 10,000 result rows;
// a deadline is kept as given. A pinned snapshot refuses a SELECT whose BEFORE lies after it.
Result<std::string> execute_retrieval_request(Database& db, std::string_view request,
                                              const QueryLimits& limits,
                                              std::shared_ptr<const CancelFlag> cancel,
                                              std::optional<uint64_t> pinned_snapshot);

}  // namespace zq
