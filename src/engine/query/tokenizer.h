// The SQL tokenizer: the text of one statement becomes a list of Tokens in one pass.
//
// The dialect has no comments and no placeholder token (parameters are bound into the text
// before tokenizing), so '?' is an unexpected character. The first lexical error ends the pass
// and is returned as a positioned Query error; no partial list is ever returned. The tokenizer
// also enforces the per-statement limit of 64 open parentheses.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/query/token.h"

namespace zq {

inline constexpr uint64_t kMaxParenDepth = 64;

// Tokenizes the whole text. When `char_count` is given it receives the number of characters of
// the text (the position of the end of the input).
Result<std::vector<Token>> tokenize(std::string_view sql, uint64_t* char_count = nullptr);

}  // namespace zq
