// Test helper: the display text of a failed Result, or "<ok>" when it succeeded, so tests can
// compare exact messages in one expression.
#pragma once

#include <string>

#include "base/error.h"

namespace zq::testing {

template <typename T>
std::string error_text(const tl::expected<T, DbError>& r) {
  return r ? std::string("<ok>") : format_error(r.error());
}

}  // namespace zq::testing
