// Internal faults: a broken invariant of the engine itself ("row page header was validated on
// construction"), never a condition of the caller's data. A fault throws InternalFault; the C
// boundary catches it and reports "panic in a ZanQuill FFI call". Nothing in the engine calls
// assert() or abort().
#pragma once

#include <stdexcept>
#include <string>

namespace zq {

class InternalFault : public std::logic_error {
 public:
  explicit InternalFault(const std::string& what) : std::logic_error(what) {}
};

[[noreturn]] void raise_internal_fault(const char* file, int line, const std::string& what);

}  // namespace zq

// Checks an invariant; when it does not hold, raises an internal fault naming the condition.
#define ZQ_INVARIANT(cond, what)                                                    \
  do {                                                                              \
    if (!(cond)) ::zq::raise_internal_fault(__FILE__, __LINE__, std::string(what)); \
  } while (0)
