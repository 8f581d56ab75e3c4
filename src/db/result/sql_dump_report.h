// SqlDumpReport: the outcome of importing one SQL text dump. The import never fails as a whole;
// every statement that ran, was skipped or failed is counted or described here. Its JSON form
// (serialize_dump_report, db/result/result_json.h) is what zq_import_sql returns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zq {

struct SqlDumpReport {
  uint64_t executed = 0;             // statements that parsed and ran successfully
  std::vector<std::string> skipped;  // "{reason}: {preview}" per skipped statement
  std::vector<std::string> errors;   // "{display text}: {preview}" per failed statement, or the
                                     // splitter's message alone when the dump could not be split
  bool operator==(const SqlDumpReport&) const = default;
};

}  // namespace zq
