#!/usr/bin/env bash
# Checks that every #include in src/ points to its own folder or to a lower layer.
#
# Each top folder of src/ has a rank; a file may include headers of its own folder and of folders
# of a lower rank, never of a higher one; platform/os_call.h and platform/seam.h stay inside
# src/platform. The only upward includes allowed are the seams through
# which the catalog, the executor and the parser reach ranked retrieval, listed below with their
# reasons. Prints every offending line as file:line and exits 1 when there is one.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/src" || exit 1

# Folder and rank, lowest first.
declare -A rank=(
  [base]=0            # error kinds, hashing, little-endian helpers, faults, text helpers
  [platform]=1        # the only code that calls the operating system
  [json]=2            # strict JSON reader and writer
  [storage]=3         # values, pages, stores, cache, blobs, rows, tables, column indexes
  [search]=4          # full-text tokenizer and corpus, vector index, retrieval index definitions
  [journal]=5         # page journal, commit log, recovery marker, workspace lock
  [engine]=6          # SQL tokenizer, parser, syntax tree, binding
  [migrate]=7         # SQL dump splitter and translator
  [db]=8              # database handle, catalog, images, transactions, executor
  [retrieval]=9       # ranked retrieval over SELECTs and persistent retrieval indexes
  [encryption]=10     # encrypted envelope and vault
  [ffi_frame]=11      # what every export shares
  [ffi]=12            # the zq_ exports
)

# Allowed upward includes: "including folder|included header", each with its reason.
declare -A allowed=(
  # The catalog publishes, loads and reports persistent retrieval indexes through these steps.
  ["db|retrieval/catalog_seam.h"]=1
  # Every row write keeps the table's persistent retrieval indexes current.
  ["db|retrieval/upkeep_seam.h"]=1
  # The statement dispatcher hands CREATE/DROP INDEX ... USING to the retrieval module.
  ["db|retrieval/statement_seam.h"]=1
  # The plain record of a retrieval index definition: the parser builds it, the catalog stores it.
  ["engine|retrieval/definition.h"]=1
  ["db|retrieval/definition.h"]=1
  # The catalog records of persistent retrieval indexes that the Database holds.
  ["db|retrieval/persistent_index.h"]=1
)

status=0
while IFS= read -r hit; do
  file="${hit%%:*}"
  rest="${hit#*:}"
  line="${rest%%:*}"
  text="${rest#*:}"
  header="$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/' <<<"$text")"
  from="${file%%/*}"
  to="${header%%/*}"
  [ "$header" = "$to" ] && continue       # a header of the same folder, named without a folder
  # Headers internal to the platform layer. The layers above are compiled once, without the test
  # seam (CMakeLists.txt), so a fault point or power-loss report there would never fire.
  if [ "$from" != platform ] && { [ "$header" = platform/os_call.h ] || [ "$header" = platform/seam.h ]; }; then
    echo "src/$file:$line: $text (internal to src/platform)"
    status=1
    continue
  fi
  [ "$from" = "$to" ] && continue
  if [ -z "${rank[$from]+x}" ]; then
    echo "src/$file:$line: folder '$from' has no rank in scripts/check-layers.sh"
    status=1
    continue
  fi
  if [ -z "${rank[$to]+x}" ]; then
    echo "src/$file:$line: $text (folder '$to' has no rank in scripts/check-layers.sh)"
    status=1
    continue
  fi
  if [ "${rank[$to]}" -gt "${rank[$from]}" ] && [ -z "${allowed[$from|$header]+x}" ]; then
    echo "src/$file:$line: $text ($from, rank ${rank[$from]}, includes $to, rank ${rank[$to]})"
    status=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' --include='*.h' --include='*.cpp' --include='*.c' . | sed 's#^\./##')

if [ "$status" -eq 0 ]; then
  echo "layers: every include points to its own folder or below"
fi
exit "$status"
