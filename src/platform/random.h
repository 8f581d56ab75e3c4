// Random bytes from the operating system's cryptographic source (getrandom).
//
// Used for vault salts and nonces, hash-table seeds and temporary file names. A failing source
// is reported as Io, never papered over with a weaker generator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace zq {

// Fills `out` completely, looping over EINTR and short reads.
Status fill_random(std::span<uint8_t> out);

// `length` characters drawn uniformly from [0-9A-Za-z].
Result<std::string> random_alphanumeric(size_t length);

// Whether `c` is one of the characters random_alphanumeric draws from.
bool is_alphanumeric_character(char c);

}  // namespace zq
