/* A small host program: uses ZanQuill only through its public header and shared library.
 *
 * It opens an in-memory database, creates a table, inserts rows with JSON parameters (directly,
 * through a prepared statement and as a batch), queries them, changes them inside a transaction
 * and rolls one change back, exports the database as a single-file image, and reopens that image
 * read-only, where every write is refused.
 *
 * Every call that can fail returns NULL or 0 and leaves its reason in zq_last_error(); every
 * JSON text the library returns is the caller's and goes back through zq_string_free. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "zanquill.h"

/* Prints a failure with the library's reason and leaves the program. */
static void die(const char* what) {
  const char* reason = zq_last_error();
  fprintf(stderr, "%s failed: %s\n", what, reason != NULL ? reason : "(no message)");
  exit(1);
}

/* Prints a JSON result under a label and releases it. */
static void show(const char* label, char* json) {
  if (json == NULL) die(label);
  printf("%-28s %s\n", label, json);
  zq_string_free(json);
}

/* Writes the bytes to a new temporary file; its path is left in path_out. */
static void write_image(const uint8_t* bytes, size_t len, char* path_out) {
  const char* dir = getenv("TMPDIR");
  snprintf(path_out, 256, "%s/zq_example_XXXXXX.zqdb",
           dir != NULL && dir[0] != '\0' ? dir : "/tmp");
  int fd = mkstemps(path_out, 5);
  if (fd < 0) {
    perror("mkstemps");
    exit(1);
  }
  FILE* out = fdopen(fd, "wb");
  if (out == NULL || fwrite(bytes, 1, len, out) != len || fclose(out) != 0) {
    perror("writing the image");
    exit(1);
  }
}

int main(void) {
  printf("ZanQuill %s\n", zq_version());

  /* Open and create. */
  ZqDatabase* db = zq_open_memory();
  if (db == NULL) die("zq_open_memory");
  show("create table:", zq_query(db, "CREATE TABLE books (id UNIQUE, title NOT NULL, price)"));

  /* Insert with parameters: a JSON array bound to the ? placeholders in order. Numbers with a
   * fraction become decimals with six fraction digits. */
  show("insert with parameters:", zq_query_params(db, "INSERT INTO books VALUES (?, ?, ?)",
                                                  "[1, \"The Left Hand of Darkness\", 12.5]"));

  ZqStatement* insert = zq_prepare(db, "INSERT INTO books VALUES (?, ?, ?)");
  if (insert == NULL) die("zq_prepare");
  printf("%-28s %zu placeholders\n", "prepared statement:", zq_stmt_parameter_count(insert));
  show("prepared insert:", zq_stmt_execute(insert, db, "[2, \"Kindred\", null]"));
  zq_stmt_close(insert);

  /* Query. */
  show("query:", zq_query_params(db, "SELECT title, price FROM books WHERE id >= ?", "[1]"));

  /* Transactions: a committed insert stays, a rolled-back delete leaves no trace, and a batch
   * of inserts runs in a transaction of its own, applied whole or not at all. */
  if (!zq_begin_transaction(db)) die("zq_begin_transaction");
  show("insert in transaction:",
       zq_query(db, "INSERT INTO books VALUES (3, 'A Wizard of Earthsea', 9.99)"));
  if (!zq_commit_transaction(db)) die("zq_commit_transaction");
  if (!zq_begin_transaction(db)) die("zq_begin_transaction");
  show("delete in transaction:", zq_query(db, "DELETE FROM books WHERE id = 1"));
  if (!zq_rollback_transaction(db)) die("zq_rollback_transaction");
  printf("%-28s in transaction: %d\n", "rolled back:", zq_in_transaction(db));
  show("batch:", zq_execute_many(db, "INSERT INTO books VALUES (?, ?, ?)",
                                 "[[4, \"Parable of the Sower\", 15.0], [5, \"Dawn\", 7.25]]"));
  show("query:", zq_query(db, "SELECT * FROM books"));

  /* Export the whole database as a single-file image. */
  size_t len = 0;
  uint8_t* image = zq_export(db, &len);
  if (image == NULL) die("zq_export");
  printf("%-28s %zu bytes\n", "exported image:", len);
  char path[256];
  write_image(image, len, path);
  zq_bytes_free(image, len);
  zq_close(db);

  /* Reopen the image read-only: reads work, writes are refused. */
  ZqDatabase* readonly = zq_open_prod(path);
  if (readonly == NULL) die("zq_open_prod");
  show("read-only query:", zq_query(readonly, "SELECT id, title FROM books WHERE price > 10"));
  char* refused = zq_query(readonly, "DELETE FROM books WHERE id = 2");
  if (refused != NULL) {
    zq_string_free(refused);
    fprintf(stderr, "a write on the read-only image succeeded\n");
    return 1;
  }
  printf("%-28s %s\n", "read-only write refused:", zq_last_error());
  zq_close(readonly);
  unlink(path);
  return 0;
}
