/*
 * Formats a fault as "file:line: what" and throws it as InternalFault.
 */
#include "base/fault.h"

namespace zq {

void raise_internal_fault(const char* file, int line, const std::string& what) {
  throw InternalFault(std::string(file) + ":" + std::to_string(line) + ": " + what);
}

}  // namespace zq
