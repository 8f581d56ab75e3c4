/* ZanQuill: an embedded SQL database engine behind a C interface.
 *
 * Every export is prefixed zq_. Strings returned by the library are owned by the caller and
 * released with zq_string_free; nothing here is thread-safe per handle, and the last-error text
 * is kept per thread. */
#ifndef ZANQUILL_H
#define ZANQUILL_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define ZQ_API __attribute__((visibility("default")))
#else
#define ZQ_API
#endif

/* The library version, "2.3.0". Static storage: never free it. */
ZQ_API const char* zq_version(void);

#ifdef __cplusplus
}
#endif

#endif /* ZANQUILL_H */
