#include "base/quoted_text.h"

#include "base/unicode.h"

namespace zq {

namespace {

void append_debug_char(std::string& out, char32_t cp, std::string_view raw) {
  switch (cp) {
    case U'"':
      out += "\\\"";
      return;
    case U'\\':
      out += "\\\\";
      return;
    case U'\t':
      out += "\\t";
      return;
    case U'\r':
      out += "\\r";
      return;
    case U'\n':
      out += "\\n";
      return;
    case U'\0':
      out += "\\0";
      return;
    default:
      break;
  }
  // Control characters (C0, DEL, C1) are not printable; everything else is written as is.
  if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0)) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (char32_t v = cp; v != 0; v >>= 4) hex.insert(hex.begin(), kDigits[v & 15]);
    out += "\\u{";
    out += hex;
    out += '}';
    return;
  }
  out += raw;
}

}  // namespace

std::string quote_text(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t len = decode_utf8(text, i, cp);
    // A U+FFFD of length 1 marks an ill-formed byte, so the encoded U+FFFD is written in place of
    // the raw byte; a real U+FFFD in the text decodes with length 3 and is copied as it stands.
    if (cp == kReplacementChar && len == 1) {
      append_debug_char(out, cp, "\xef\xbf\xbd");
    } else {
      append_debug_char(out, cp, text.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace zq
