/* ZanQuill: an embedded SQL database engine behind a C interface.
 *
 * Conventions shared by every export (all prefixed zq_):
 *   - Failures return NULL, or 0 for int, uint64_t and size_t results, and leave a message in
 *     the calling thread's last error (zq_last_error). Each thread has its own last error. A
 *     call that can fail empties it on entry, so after a successful call zq_last_error returns
 *     NULL.
 *   - Texts passed in are NUL-terminated UTF-8; NULL or invalid UTF-8 is refused like a
 *     missing argument.
 *   - Strings returned by the library are owned by the caller and released with
 *     zq_string_free; byte buffers with zq_bytes_free. Texts that are not the caller's (the
 *     version and the last error) are never freed.
 *   - An internal fault inside an export is contained there: the export fails with the last
 *     error "panic in a ZanQuill FFI call"; nothing unwinds into the caller.
 *   - The library starts no threads, takes no locks in process and keeps no state besides the
 *     per-thread last error. */
#ifndef ZANQUILL_H
#define ZANQUILL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZQ_API __attribute__((visibility("default")))
#else
#define ZQ_API
#endif

/* ---- errors and memory ------------------------------------------------------------------- */

/* The text of the calling thread's last failure, or NULL when the thread's last call that
 * clears the last error succeeded (or it never failed). Borrowed: valid until this thread's next
 * call that clears or sets the last error, or its end; never free it. Never fails. */
ZQ_API const char* zq_last_error(void);

/* Releases a string returned by the library. NULL does nothing. Leaves the last error as it
 * is. */
ZQ_API void zq_string_free(char* s);

/* Releases a byte buffer returned by the library; len must be the length reported with it.
 * Does nothing when ptr is NULL or len is 0. Leaves the last error as it is. */
ZQ_API void zq_bytes_free(uint8_t* ptr, size_t len);

/* ---- version ----------------------------------------------------------------------------- */

/* The library version, "2.3.0". Static storage: the same pointer on every call; never free it.
 * Leaves the last error as it is. */
ZQ_API const char* zq_version(void);

#ifdef __cplusplus
}
#endif

#endif /* ZANQUILL_H */
