#include "ffi_frame/last_error.h"

#include <algorithm>
#include <utility>

namespace zq {

namespace {

// The per-thread slot. `text` points at `owned` (a stored copy), at a static literal, or is
// nullptr (empty). The destructor that runs at thread exit releases the owned copy.
struct LastErrorSlot {
  std::string owned;
  const char* text = nullptr;
};

thread_local LastErrorSlot t_slot;

}  // namespace

void clear_last_error() noexcept {
  // An empty slot holds no text to release (every store sets `text`, every clear releases the
  // copy), so the usual call, after a success, ends here.
  if (t_slot.text == nullptr) return;
  t_slot.text = nullptr;
  std::string().swap(t_slot.owned);
}

void set_last_error(std::string text) noexcept {
  std::replace(text.begin(), text.end(), '\0', '?');
  t_slot.owned = std::move(text);
  t_slot.text = t_slot.owned.c_str();
}

void set_last_error(const DbError& error) {
  set_last_error(format_error(error));
}

void set_last_error_text(const char* literal) noexcept {
  std::string().swap(t_slot.owned);
  t_slot.text = literal;
}

const char* last_error_text() noexcept {
  return t_slot.text;
}

}  // namespace zq
