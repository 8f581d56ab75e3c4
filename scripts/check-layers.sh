#!/usr/bin/env bash
# Checks the include structure of src/. Every directory is a folder of its own (db and db/txn are
# two), and every folder that holds code has a rank:
#   - a file may include headers of its own folder and of folders of a lower rank, never of a
#     higher one;
#   - no two folders include each other, directly or through others (checked with tsort, apart
#     from the ranks, so that a wrong rank cannot hide a cycle);
#   - platform/os_call.h and platform/seam.h stay inside src/platform.
# There are no exceptions. Prints every offending line as file:line (and each cycle with one
# include per step) and exits 1 when there is one.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root/src" || exit 1

# Folder and rank, lowest first; the README draws the same order.
declare -A rank=(
  [base]=0              # error kinds, hashing, little-endian helpers, faults, text helpers
  [platform]=1          # the only code that calls the operating system
  [json]=2              # strict JSON reader and writer
  [storage]=3           # values, pages, stores, cache, blobs, rows, tables, column indexes
  [search]=4            # full-text tokenizer and corpus, vector index
  [journal]=5           # page journal, commit log, recovery marker, workspace lock
  [engine/query]=6      # SQL tokenizer, parser, syntax tree, binding
  [migrate]=7           # SQL dump splitter and translator
  [db]=8                # the database handle, its table records and transaction state, budgets
  [db/result]=9         # result and report JSON
  [db/eval]=10          # predicates and scalar expressions
  [db/access]=11        # table scans, index lookups and ranges
  [db/catalog]=12       # manifest, schema, catalog load, format versions, status report
  [db/publish]=13       # publish and the published state
  [db/image]=14         # single-file image layout, export and import
  [db/open]=15          # the open paths and the reload of a changed workspace
  [db/txn]=16           # BEGIN, COMMIT, ROLLBACK, the run-in-transaction wrappers, commit log
  [db/write]=17         # INSERT, UPDATE, DELETE and their checks
  [db/ddl]=18           # CREATE TABLE, CREATE INDEX, DROP TABLE
  [db/select]=19        # SELECT, joins, grouping, ordering, EXPLAIN
  [db/exec]=20          # statement dispatch and automatic transactions
  [db/statement_api]=21 # prepared statements, batches, dump import, parameter JSON
  [retrieval]=22        # ranked retrieval over SELECTs and persistent retrieval indexes
  [encryption]=23       # encrypted envelope and vault
  [ffi_frame]=24        # what every export shares
  [ffi]=25              # the zq_ exports
)

status=0

# Every folder that holds code needs a rank.
while IFS= read -r dir; do
  if [ -z "${rank[$dir]+x}" ]; then
    echo "src/$dir: folder has no rank in scripts/check-layers.sh"
    status=1
  fi
done < <(find . -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -printf '%h\n' \
           | sed 's#^\./##' | sort -u)

# One include of another folder per pair of folders, for the cycle report.
declare -A example=()
edges=""
while IFS=$'\t' read -r file line header text; do
  from="${file%/*}"
  [ "$from" = "$file" ] && from="."
  to="${header%/*}"
  [ "$to" = "$header" ] && to="$from"  # a header of the same folder, named without a folder
  # Headers internal to the platform layer. The layers above are compiled once, without the test
  # seam (CMakeLists.txt), so a fault point or power-loss report there would never fire.
  if [ "$from" != platform ] && { [ "$header" = platform/os_call.h ] || [ "$header" = platform/seam.h ]; }; then
    echo "src/$file:$line: $text (internal to src/platform)"
    status=1
    continue
  fi
  [ "$from" = "$to" ] && continue
  if [ -z "${example[$from|$to]+x}" ]; then
    example[$from|$to]="src/$file:$line: $text"
    edges+="$from $to"$'\n'
  fi
  [ -z "${rank[$from]+x}" ] && continue  # reported above
  if [ -z "${rank[$to]+x}" ]; then
    echo "src/$file:$line: $text (folder '$to' has no rank in scripts/check-layers.sh)"
    status=1
  elif [ "${rank[$to]}" -ge "${rank[$from]}" ]; then
    echo "src/$file:$line: $text ($from, rank ${rank[$from]}, includes $to, rank ${rank[$to]})"
    status=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' --include='*.h' --include='*.cpp' --include='*.c' . \
           | sed -E 's#^\./##; s#^([^:]+):([0-9]+):([[:space:]]*\#[[:space:]]*include[[:space:]]+"([^"]+)".*)$#\1\t\2\t\4\t\3#')

# Include cycles between folders: tsort names each loop it finds, one folder a line, each folder
# including the next and the last the first.
report_cycle() {  # folders of one loop, in order
  local n=$# i a b
  local -a loop=("$@")
  echo "include cycle between folders: ${loop[*]}"
  for ((i = 0; i < n; i++)); do
    a="${loop[i]}"
    b="${loop[(i + 1) % n]}"
    echo "  $a -> $b: ${example[$a|$b]:-?}"
  done
  status=1
}
loop=()
in_loop=0
while IFS= read -r msg; do
  case "$msg" in
    *"input contains a loop:")
      [ "$in_loop" -eq 1 ] && report_cycle "${loop[@]}"
      loop=()
      in_loop=1
      ;;
    "tsort: "*) [ "$in_loop" -eq 1 ] && loop+=("${msg#tsort: }") ;;
  esac
done < <(printf '%s' "$edges" | LC_ALL=C tsort 2>&1 >/dev/null)
[ "$in_loop" -eq 1 ] && report_cycle "${loop[@]}"

if [ "$status" -eq 0 ]; then
  echo "layers: every include points to its own folder or below, and no folders include each other"
fi
exit "$status"
