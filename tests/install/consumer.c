/* A host program built against an installed ZanQuill only: the installed header and the
 * installed shared library, found through pkg-config or find_package(ZanQuill). */
#include <stdio.h>
#include <string.h>

#include <zanquill.h>

int main(void) {
  const char* version = zq_version();
  if (version == NULL || strcmp(version, "2.3.0") != 0 || zq_last_error() != NULL) {
    fprintf(stderr, "unexpected library state\n");
    return 1;
  }
  zq_string_free(NULL);
  ZqDatabase* db = zq_open_memory();
  char* created = zq_query(db, "CREATE TABLE t (a)");
  if (db == NULL || created == NULL || strcmp(created, "{\"done\":true}") != 0) {
    fprintf(stderr, "the installed library does not run statements\n");
    return 1;
  }
  zq_string_free(created);
  zq_close(db);
  printf("ZanQuill %s\n", version);
  return 0;
}
