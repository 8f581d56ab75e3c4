/* A second host program: an encrypted vault, through the public header and shared library only.
 *
 * It creates a vault file sealed with a passphrase, writes rows in one batch (committed, sealed
 * and written back to the file as a whole), queries them, runs a full-text retrieval through the
 * vault, re-keys the vault to a new raw key, closes it and reopens it with that key.
 *
 * Secrets are drawn at random for the run and never printed: a real host gets them from its
 * user or its key store, and keeps them out of logs. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <unistd.h>

#include "zanquill.h"

static void die(const char* what) {
  const char* reason = zq_last_error();
  fprintf(stderr, "%s failed: %s\n", what, reason != NULL ? reason : "(no message)");
  exit(1);
}

static void show(const char* label, char* json) {
  if (json == NULL) die(label);
  printf("%-16s %s\n", label, json);
  zq_string_free(json);
}

static void random_bytes(uint8_t* out, size_t len) {
  if (getrandom(out, len, 0) != (ssize_t)len) {
    perror("getrandom");
    exit(1);
  }
}

int main(void) {
  /* A fresh directory for the vault file and its lock file "<name>.zqlock". */
  const char* tmp = getenv("TMPDIR");
  char dir[256];
  snprintf(dir, sizeof dir, "%s/zq_vault_XXXXXX", tmp != NULL && tmp[0] != '\0' ? tmp : "/tmp");
  if (mkdtemp(dir) == NULL) {
    perror("mkdtemp");
    return 1;
  }
  char path[300], lock_path[320];
  snprintf(path, sizeof path, "%s/notes.vault", dir);
  snprintf(lock_path, sizeof lock_path, "%s.zqlock", path);

  /* A passphrase (12 to 1024 bytes, kind 1): 24 random letters for this run. */
  uint8_t passphrase[24];
  random_bytes(passphrase, sizeof passphrase);
  for (size_t i = 0; i < sizeof passphrase; ++i) passphrase[i] = 'a' + passphrase[i] % 26;

  ZqVault* vault = zq_vault_open(path, passphrase, sizeof passphrase, 1, /*create=*/1);
  if (vault == NULL) die("zq_vault_open (create)");
  printf("created          %s\n", path);

  show("batch:", zq_vault_request(vault,
      "{\"action\":\"batch\",\"commands\":["
      "{\"sql\":\"CREATE TABLE notes (id UNIQUE, body NOT NULL)\"},"
      "{\"sql\":\"INSERT INTO notes VALUES (?, ?)\",\"params\":[1,\"the quick brown fox\"]},"
      "{\"sql\":\"INSERT INTO notes VALUES (?, ?)\",\"params\":[2,\"a lazy dog sleeps\"]},"
      "{\"sql\":\"INSERT INTO notes VALUES (?, ?)\",\"params\":[3,\"the fox and the dog\"]}]}"));
  show("query:", zq_vault_request(vault,
      "{\"action\":\"query\",\"sql\":\"SELECT id, body FROM notes WHERE id >= ?\","
      "\"params\":[2]}"));
  show("retrieve:", zq_vault_request(vault,
      "{\"action\":\"retrieve\",\"request\":{\"kind\":\"full_text\","
      "\"sql\":\"SELECT id, body FROM notes\",\"id_column\":\"id\","
      "\"text_columns\":[\"body\"],\"query\":\"fox\",\"limit\":5}}"));

  /* Re-key to a random 32-byte raw key (kind 0); only the new key opens the file afterwards. */
  uint8_t key[32];
  random_bytes(key, sizeof key);
  if (!zq_vault_rotate(vault, key, sizeof key, 0)) die("zq_vault_rotate");
  printf("%-16s done\n", "rotated:");
  zq_vault_close(vault);

  if (zq_vault_open(path, passphrase, sizeof passphrase, 1, 0) != NULL) {
    fprintf(stderr, "the old passphrase still opens the vault\n");
    return 1;
  }
  printf("%-16s %s\n", "old passphrase:", zq_last_error());
  vault = zq_vault_open(path, key, sizeof key, 0, /*create=*/0);
  if (vault == NULL) die("zq_vault_open (reopen)");
  show("after reopen:",
       zq_vault_request(vault, "{\"action\":\"query\",\"sql\":\"SELECT COUNT(*) FROM notes\"}"));
  zq_vault_close(vault);

  memset(passphrase, 0, sizeof passphrase);
  memset(key, 0, sizeof key);
  unlink(path);
  unlink(lock_path);
  rmdir(dir);
  return 0;
}
