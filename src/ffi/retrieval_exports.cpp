// zq_retrieve: a ranked retrieval request run against a database handle under the fixed request
// limits (100,000 scanned rows, 16 MiB of values, 10,000 result rows), with no deadline, cancel
// flag or pinned snapshot. Clears LastError, runs under the fault guard and answers with the
// hits' JSON text, which the caller frees.
#include <optional>
#include <string_view>

#include "db/budget.h"
#include "ffi/handles.h"
#include "ffi_frame/arg_checks.h"
#include "ffi_frame/export_guard.h"
#include "ffi_frame/export_result.h"
#include "retrieval/execute_request.h"
#include "zanquill.h"

namespace {

constexpr char kBadArguments[] = "zq_retrieve: invalid handle or request";

}  // namespace

extern "C" char* zq_retrieve(ZqDatabase* db, const char* request) {
  return zq::guarded_export<char*>(nullptr, [&]() -> char* {
    std::string_view text;
    if (!zq::check_handle(db, kBadArguments) || !zq::check_text(request, kBadArguments, text)) {
      return nullptr;
    }
    return zq::text_result(zq::execute_retrieval_request(db->db, text, zq::kRequestQueryLimits,
                                                         nullptr, std::nullopt));
  });
}
