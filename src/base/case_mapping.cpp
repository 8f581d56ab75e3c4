#include "base/case_mapping.h"

#include <unicode/ucasemap.h>

#include <memory>

#include "base/fault.h"

namespace zq {
namespace {

using Utf8CaseFunction = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t,
                                     UErrorCode*);

struct CaseMapCloser {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

// One root-locale case map per thread: opening one loads ICU's data, and a map may not be
// shared between threads that use it at the same time.
const UCaseMap* root_case_map() {
  thread_local std::unique_ptr<UCaseMap, CaseMapCloser> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, CaseMapCloser> opened(ucasemap_open("", 0, &status));
    ZQ_INVARIANT(U_SUCCESS(status) && opened != nullptr, "ICU root case map failed to open");
    return opened;
  }();
  return map.get();
}

// ICU takes 32-bit lengths and a character may triple in length, so longer texts are mapped
// in pieces. A piece ends after an ASCII white-space byte when there is one (white space is
// neither cased nor case-ignorable, so no context reaches across it), else at a character
// boundary.
constexpr size_t kMaxPiece = size_t{1} << 28;

size_t piece_end(std::string_view text) {
  if (text.size() <= kMaxPiece) return text.size();
  for (size_t i = kMaxPiece; i > kMaxPiece / 2; --i) {
    const char c = text[i - 1];
    if (c == ' ' || (c >= '\t' && c <= '\r')) return i;
  }
  size_t i = kMaxPiece;
  while (i > 1 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

void append_mapped(std::string& out, std::string_view piece, Utf8CaseFunction function) {
  const auto length = static_cast<int32_t>(piece.size());
  const size_t base = out.size();
  // Most texts keep their length; some room up front spares the second call.
  out.resize(base + piece.size() + piece.size() / 4 + 8);
  UErrorCode status = U_ZERO_ERROR;
  int32_t needed = function(root_case_map(), out.data() + base,
                            static_cast<int32_t>(out.size() - base), piece.data(), length, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.resize(base + static_cast<size_t>(needed));
    status = U_ZERO_ERROR;
    needed = function(root_case_map(), out.data() + base, needed, piece.data(), length, &status);
  }
  // A full buffer without room for a terminator is a warning, not a failure.
  ZQ_INVARIANT(U_SUCCESS(status) && needed >= 0, "ICU case mapping failed");
  out.resize(base + static_cast<size_t>(needed));
}

std::string map_case(std::string_view text, Utf8CaseFunction function) {
  std::string out;
  while (!text.empty()) {
    const size_t end = piece_end(text);
    append_mapped(out, text.substr(0, end), function);
    text.remove_prefix(end);
  }
  return out;
}

}  // namespace

std::string to_lower_full(std::string_view text) {
  return map_case(text, &ucasemap_utf8ToLower);
}

std::string to_upper_full(std::string_view text) {
  return map_case(text, &ucasemap_utf8ToUpper);
}

}  // namespace zq
