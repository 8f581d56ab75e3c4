// The exports for errors and memory: the calling thread's last error text and the release of
// result strings and buffers. None of them can fail or fault, none clears LastError, and none
// runs under the fault guard.
#include "ffi_frame/export_result.h"
#include "ffi_frame/last_error.h"
#include "zanquill.h"

extern "C" const char* zq_last_error(void) {
  return zq::last_error_text();
}

extern "C" void zq_string_free(char* s) {
  zq::release_result_string(s);
}

extern "C" void zq_bytes_free(uint8_t* ptr, size_t len) {
  zq::release_result_bytes(ptr, len);
}
