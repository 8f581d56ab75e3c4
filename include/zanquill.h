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
 *   - JSON texts (parameters, statement results, change records, the commit-log status, the
 *     storage status report, retrieval requests and hits, vault requests and answers) are
 *     described in docs/json_formats.md of the source tree.
 *
 * Threads and handles:
 *   - A handle (database or vault) must be used by one thread at a time. The library takes no
 *     lock on a handle and never waits for one: an overlapping or re-entrant use that its
 *     checks catch fails with "panic in a ZanQuill FFI call", and any other is undefined.
 *     Different handles may be used on different threads at once. A prepared statement holds no
 *     database and may run on several threads at once, each with its own database handle; it
 *     is closed when no run of it is in progress.
 *   - In process the library takes only short internal mutexes (around the shared scratch
 *     memory below and around a prepared statement's cache). Across processes, a transaction on
 *     a workspace and an open vault hold a file lock (flock) on their lock files.
 *
 * What the library keeps besides the handles the caller owns:
 *   - Per thread, from the thread's first use until it ends (a host releases these only by
 *     ending the thread): its last error; a buffer for encoding rows, as large as the largest
 *     row it wrote; the full-text index builder's scratch, as large as the largest vocabulary it
 *     indexed; a Unicode case map (ICU), from its first full-text or case-mapping use; and an
 *     io_uring submission ring (64 entries: one descriptor and a few pages shared with the
 *     kernel), from the first commit that flushes several files at once (a transaction on a
 *     workspace). The library starts no threads itself, but the kernel runs a ring's flushes,
 *     links and removals on its own I/O workers, which show up as threads "iou-wrk-<pid>" of
 *     the process: they come with that work, leave after a few idle seconds, and one stays
 *     while the ring exists.
 *   - Per process, until it ends (no export releases them): up to 256 MiB of reusable scratch
 *     memory, in 2 MiB units, left by statements that build large results (a join's result
 *     text and the rows it is built from; a result string taken from there goes back when it is
 *     freed). Kept memory stays mapped but is marked free (MADV_FREE), so the system takes its
 *     pages back when short of memory. Also one random seed for hashing full-text terms, and
 *     what libsodium and ICU keep once initialised. */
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

/* ---- handles ----------------------------------------------------------------------------- */

/* An open database. Owned by the caller from the opening call to zq_close. */
typedef struct ZqDatabase ZqDatabase;
/* A prepared statement: SQL text and its placeholder count, tied to no database. Owned by the
 * caller from zq_prepare to zq_stmt_close. */
typedef struct ZqStatement ZqStatement;
/* An open encrypted vault, holding the vault file's lock. Owned by the caller from zq_vault_open
 * to zq_vault_close. */
typedef struct ZqVault ZqVault;

/* ---- opening and closing ----------------------------------------------------------------- */

/* A new, empty in-memory database. Never NULL in practice (NULL only after a contained fault).
 * Release with zq_close. */
ZQ_API ZqDatabase* zq_open_memory(void);

/* Opens (creating it when missing) the workspace directory at path and recovers an interrupted
 * transaction. A directory holding chunk or blob data but no zq_manifest.json is refused and
 * left untouched. The open takes the workspace lock for its recovery and the load of its
 * catalog, so it opens one committed state and is refused while another handle or process holds
 * the lock there ("workspace transaction is active in another handle or process"); try again
 * once it ended. NULL on failure ("zq_open_dev: path is
 * NULL or not valid UTF-8" or the error's text). Release with zq_close. */
ZQ_API ZqDatabase* zq_open_dev(const char* path);

/* Opens the single-file image (.zqdb) at path read-only, over a private copy; every write fails
 * with "database is read-only ...". NULL on failure. Release with zq_close. */
ZQ_API ZqDatabase* zq_open_prod(const char* path);

/* A new in-memory database holding the image of len bytes (as zq_export wrote it); the bytes are
 * only read. NULL on failure ("zq_import: bytes is NULL" or the error's text). */
ZQ_API ZqDatabase* zq_import(const uint8_t* bytes, size_t len);

/* Rolls back an open transaction (its error discarded) and releases the handle; publishes and
 * flushes nothing. NULL does nothing. Keeps the last error. */
ZQ_API void zq_close(ZqDatabase* db);

/* ---- statements -------------------------------------------------------------------------- */

/* Runs one SQL statement. Returns JSON ({"columns":[...],"rows":[[...]]}, {"mutated":n} or
 * {"done":true}) owned by the caller (zq_string_free); NULL on failure. On a workspace a query
 * outside a transaction takes no lock and answers a committed state, or the lock-conflict error
 * when it met another handle's write in progress (try again). A statement that writes outside a
 * transaction and fails (a full disk too) changes nothing, and a process killed during one loses
 * at most that statement; without the commit log it is not flushed, so a power cut can lose it
 * and the statements before it (README, Limits). */
ZQ_API char* zq_query(ZqDatabase* db, const char* sql);

/* Runs one SQL statement with params, a JSON array (null, booleans, numbers, strings) bound to
 * its ? placeholders in order. Result as zq_query; NULL on failure. */
ZQ_API char* zq_query_params(ZqDatabase* db, const char* sql, const char* params);

/* Runs one INSERT, UPDATE or DELETE once per parameter array of batch (a JSON array of arrays),
 * all in one transaction of its own. Returns {"mutated":n} (caller frees); NULL on failure,
 * with nothing written, save after "transaction outcome is unknown: ...": either its COMMIT had
 * passed the commit point (the rows are in place, as zq_commit_transaction says) or its rollback
 * failed (the handle must be reopened, and the reopen finds none of the rows, as
 * zq_rollback_transaction says). */
ZQ_API char* zq_execute_many(ZqDatabase* db, const char* sql, const char* batch);

/* ---- prepared statements ----------------------------------------------------------------- */

/* Checks sql once (with NULL in every placeholder) and keeps it; db must not be NULL but takes
 * no part. NULL on failure. Release with zq_stmt_close. */
ZQ_API ZqStatement* zq_prepare(ZqDatabase* db, const char* sql);

/* The number of ? placeholders of the statement; 0 also when stmt is NULL (then with a last
 * error). */
ZQ_API size_t zq_stmt_parameter_count(const ZqStatement* stmt);

/* Runs the statement on db (any open handle) with params, a JSON array of exactly
 * zq_stmt_parameter_count values. Result as zq_query (caller frees); NULL on failure. */
ZQ_API char* zq_stmt_execute(const ZqStatement* stmt, ZqDatabase* db, const char* params);

/* Releases the statement. NULL does nothing. Keeps the last error. */
ZQ_API void zq_stmt_close(ZqStatement* stmt);

/* ---- transactions ------------------------------------------------------------------------ */

/* Begins an explicit transaction. 1 on success, 0 on failure (read-only database, one already
 * open, workspace locked by another handle or process). */
ZQ_API int zq_begin_transaction(ZqDatabase* db);

/* Commits the open transaction. 1 on success, 0 on failure. After a plain failure (a full disk,
 * an i/o error, ...) nothing is committed and the transaction is still open: commit again or roll
 * back. "transaction outcome is unknown: ..." comes only once the commit point has passed (the
 * flush of its directory failed): the transaction has ended and is committed as this handle and
 * every open see it, but a power cut before the disk kept it could still undo it; do not run it
 * again. A process killed, or a power cut, during a transaction or its COMMIT leaves, as the next
 * open finds it, the state at BEGIN or the whole transaction. So with the commit log on or off. */
ZQ_API int zq_commit_transaction(ZqDatabase* db);

/* Rolls back and ends the open transaction. 1 on success, 0 on failure. When the failure is
 * "transaction outcome is unknown: ..." the handle no longer matches its workspace: every later
 * call on it fails with "transaction outcome is unknown: reopen the database before further
 * operations" until it is closed; open the workspace again to go on. */
ZQ_API int zq_rollback_transaction(ZqDatabase* db);

/* 1 when a transaction is open, else 0; 0 also for a NULL db (then with a last error). */
ZQ_API int zq_in_transaction(ZqDatabase* db);

/* The database's logical clock as it stands; 0 for a NULL db (then with a last error). */
ZQ_API uint64_t zq_current_tx(ZqDatabase* db);

/* ---- image and dump ---------------------------------------------------------------------- */

/* Publishes pending state and returns the whole database as a single-file image, its length in
 * *out_len. On a workspace outside a transaction it runs as a write does: under the workspace
 * lock (refused while another handle holds a transaction there), on what the workspace holds
 * now. The caller owns the buffer (zq_bytes_free with that length). NULL on failure, with
 * *out_len set to 0 (left alone when out_len is NULL or after a contained fault). */
ZQ_API uint8_t* zq_export(ZqDatabase* db, size_t* out_len);

/* Imports a SQL text dump statement by statement; never stops early. Returns
 * {"errors":[...],"executed":n,"skipped":[...]} (caller frees); NULL only for bad arguments. */
ZQ_API char* zq_import_sql(ZqDatabase* db, const char* dump);

/* ---- commit log -------------------------------------------------------------------------- */

/* Switches the workspace's commit log on with these limits (0 takes the default: 64 MiB,
 * 256 MiB, 4096 commits). The switch is the workspace's: it is published at once (under the
 * workspace lock, so refused while another handle holds a transaction), and every handle open
 * on the workspace and every later open runs with the log on, with the default limits until it
 * calls this itself. The limits are the calling handle's. 1 on success, 0 on failure: the log
 * stays off, save after "transaction outcome is unknown: ...": the log is on, for this handle
 * too, but a power cut could still switch it off. */
ZQ_API int zq_enable_commit_log(ZqDatabase* db, uint64_t max_transaction_bytes,
                                uint64_t max_retained_bytes, uint64_t max_retained_commits);

/* The commit log's status as JSON (caller frees); NULL on failure (log not enabled, no
 * workspace, or the lock-conflict error when it met another handle's commit in progress). */
ZQ_API char* zq_commit_log_status(ZqDatabase* db);

/* The committed transactions after cursor (at most max_commits) as a JSON array (caller frees;
 * [] when none); NULL on failure, also for a handle without a workspace directory, and with the
 * lock-conflict error when it met another handle's commit or pruning in progress (try again). */
ZQ_API char* zq_changes_since(ZqDatabase* db, uint64_t cursor, uint64_t max_commits);

/* Removes the retained commits through sequence `through`. 1 on success, 0 on failure: nothing
 * is pruned, save after "transaction outcome is unknown: ...": the commits through `through` are
 * pruned (a power cut could still bring them back); pruning again finishes the removal. */
ZQ_API int zq_prune_changes(ZqDatabase* db, uint64_t through);

/* ---- retrieval --------------------------------------------------------------------------- */

/* Runs a ranked full-text, vector or hybrid retrieval request (JSON, at most 128 KiB) over the
 * rows of its SELECT, under fixed limits (100,000 scanned rows, 16 MiB of values, 10,000 rows).
 * Only reads the database. Returns the hits as a JSON array (caller frees; [] when none); NULL on
 * failure, "zq_retrieve: invalid handle or request" for a NULL handle or a NULL or non-UTF-8
 * request. */
ZQ_API char* zq_retrieve(ZqDatabase* db, const char* request);

/* ---- encrypted vault --------------------------------------------------------------------- */

/* Opens (create 0) or creates (create 1) the encrypted vault file at path, a whole database kept in
 * one file sealed with the secret: a raw key (secret_kind 0, exactly 32 bytes) or a passphrase
 * (secret_kind 1, 12 to 1024 bytes, stretched with Argon2id). The secret bytes are copied, never
 * modified. The handle holds "<path>.zqlock" locked until zq_vault_close, so a second open of the
 * same vault, in this process or another, fails (the lock is per file name: a hard link is another
 * name). Creating never replaces an existing file, and a failed create leaves none (save after
 * "transaction outcome is unknown: ..."). Every change is written to a temporary copy
 * beside the vault, "<file name>.tmp" and six letters or digits (for a file name longer than 245
 * bytes: its first 228 bytes or fewer, "~" and 16 hexadecimal digits of the name's BLAKE3 digest,
 * in place of the file name), then renamed over it; right after taking the lock, opening (and
 * creating) removes such copies that a killed process left behind: a regular file with one link
 * and that exact name, empty or beginning like a vault file, with no "<its name>.zqlock" of its
 * own. Nothing else is removed, and a copy that cannot be read or removed is left. NULL on failure ("query parse error:
 * invalid vault path", "query parse error: invalid secret kind or length", "data corruption:
 * encrypted snapshot: authentication failed" for a wrong secret or a changed file, "transaction
 * error: vault is already open or cannot be locked", ...). */
ZQ_API ZqVault* zq_vault_open(const char* path, const uint8_t* secret, size_t secret_len,
                              int secret_kind, int create);

/* Answers one JSON request (at most 1 MiB) on an open vault; the action is named by "action":
 *   {"action":"query","sql":"SELECT ...","params":[...]}     -> {"columns":[...],"rows":[...]}
 *   {"action":"batch","commands":[{"sql":"...","params":[...]},...]}
 *                                        -> {"committed":true,"statements":n}
 *   {"action":"inspect"}                 -> the storage status report
 *   {"action":"backup","path":"copy.vault"}                  -> {"verified":true}
 *   {"action":"retrieve","request":{...a zq_retrieve request...}} -> the hits
 * A batch (1 to 256 writing statements) runs on a copy and is committed, sealed and written back
 * to the file as a whole, or not at all: after a failure (a full disk, an i/o error, ...) the file
 * and the handle hold none of it, save after "transaction outcome is unknown: ...": the new file
 * is in place but the flush of its directory failed, so the file and the handle hold the batch,
 * yet a power cut could bring back the old file. A backup writes a verified sealed copy to a new
 * file (relative paths against the current directory; never replacing a file), which appears
 * whole or not at all: a failed backup leaves no file (one whose directory flush failed is
 * removed again; should that fail too, "transaction outcome is unknown: ..." says it stays). A
 * process killed, or a power cut, during a batch leaves the old or the new vault, and during a
 * backup no file or the whole backup. A host must not forward untrusted requests. Every statement runs under fixed limits (100,000 scanned rows,
 * 16 MiB of values, 10,000 result rows). Returns the answer (caller frees with zq_string_free);
 * NULL on failure. After "transaction error: vault changed outside this handle; reopen it" the
 * handle refuses everything until it is closed and the vault opened again. */
ZQ_API char* zq_vault_request(ZqVault* vault, const char* request);

/* Re-seals the vault under a new secret (kinds as zq_vault_open), verifies the result and
 * replaces the file; afterwards only the new secret opens it. 1 on success, 0 on failure. After
 * a plain failure (a full disk, an i/o error, ...) only the old secret opens it, and the handle
 * keeps using that one. "transaction outcome is unknown: ...; either secret may open the vault"
 * comes when the re-sealed file is in place but the flush of its directory failed: the file and
 * the handle use the new secret, but a power cut could bring back the old file. Keep both
 * secrets then until an open with the new one succeeds (the open makes the file it reads
 * durable). A process killed, or a power cut, during a rotation leaves either secret in force:
 * try both. */
ZQ_API int zq_vault_rotate(ZqVault* vault, const uint8_t* secret, size_t secret_len,
                           int secret_kind);

/* Releases the lock and the handle, wiping its decrypted database and its secret. Writes nothing
 * to the vault file. NULL does nothing. Leaves the last error as it is. */
ZQ_API void zq_vault_close(ZqVault* vault);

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
