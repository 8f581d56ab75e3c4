/*
 * Copies engine outcomes out to the C caller and takes them back again. Texts and byte buffers
 * come either from malloc or from a lent scratch span, and the release functions undo whichever
 * path produced them. text_result and status_result pair a failure check with these paths, storing
 * any error in LastError.
 */
#include "ffi_frame/export_result.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zq {

char* return_result_string(const std::string& text) {
  // An interior NUL would cut the text short at the caller, so the whole text is refused rather
  // than truncated.
  if (text.find('\0') != std::string::npos) {
    set_last_error_text("result contained an interior NUL byte");
    return nullptr;
  }
  // One extra byte holds the terminator; "abc" takes 4 bytes.
  auto* out = static_cast<char*>(std::malloc(text.size() + 1));
  if (out == nullptr) throw std::bad_alloc();
  std::memcpy(out, text.data(), text.size());
  out[text.size()] = '\0';
  return out;
}

char* return_result_span(ScratchSpan span) {
  char* out = span.lend();
  if (out == nullptr) throw std::bad_alloc();
  return out;
}

void release_result_string(char* text) noexcept {
  // A pointer that came from a lent span goes back to its span; only other pointers reach free,
  // where nullptr does nothing.
  if (give_back_lent_span(text)) return;
  std::free(text);
}

uint8_t* return_result_bytes(std::span<const uint8_t> bytes) {
  // malloc(0) may give nullptr; one byte keeps "nullptr means out of memory" true.
  auto* out = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
  if (out == nullptr) throw std::bad_alloc();
  if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  return out;
}

void release_result_bytes(uint8_t* bytes, size_t len) noexcept {
  if (bytes == nullptr || len == 0) return;
  std::free(bytes);
}

char* text_result(Result<std::string> result) {
  if (!result) return export_failure<char*>(result.error(), nullptr);
  return return_result_string(*result);
}

int status_result(const Status& status) {
  if (!status) return export_failure(status.error(), 0);
  return 1;
}

}  // namespace zq
