// split_sql_dump: cuts a SQL text dump written by another database system into statements.
//
// One pass over the dump: statements end at ';' outside quoted sections ('...', "...", `...`,
// [...], doubled closers staying inside), comments and CREATE TRIGGER bodies (BEGIN ... END,
// with CASE ... END nested inside). Comments (-- to the end of the line, /* ... */) are replaced
// by one blank each. Each statement is copied once; the trigger test looks only at a statement's
// first words, so the whole pass is linear in the dump's size. Nothing is parsed or executed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace zq {

// The statements in dump order, without their terminating ';' (empty ones included, except a
// blank remainder after the last ';'), or the message of why nothing can be imported.
tl::expected<std::vector<std::string>, std::string> split_sql_dump(std::string_view dump);

}  // namespace zq
