// Strict UTF-8 validation of stored bytes before they become a Text value. Accepts exactly the
// well-formed sequences (no overlong forms, no surrogates, nothing above U+10FFFF); never reads
// past the given span.
#pragma once

#include <cstdint>
#include <span>

namespace zq {

bool is_valid_utf8(std::span<const uint8_t> bytes);

}  // namespace zq
