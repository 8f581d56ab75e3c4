// Fuzzes the dump import's text work: any input splits into statements or gives one of the two
// refusal messages, and every statement translates and previews without a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/unicode.h"
#include "migrate/dump_splitter.h"
#include "migrate/dump_translator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view dump(reinterpret_cast<const char*>(data), size);
  auto statements = zq::split_sql_dump(dump);
  if (!statements) {
    if (statements.error() != "unterminated SQL comment; no statements imported" &&
        statements.error() != "unterminated SQL quote or trigger; no statements imported") {
      __builtin_trap();
    }
    return 0;
  }
  for (const std::string& raw : *statements) {
    std::string_view s = zq::trim_white_space(raw);
    if (s.empty()) continue;
    auto outcome = zq::translate_dump_statement(s);
    if (outcome.text.empty()) __builtin_trap();
    if (zq::count_chars(zq::preview_statement(s)) > 63) __builtin_trap();
  }
  return 0;
}
