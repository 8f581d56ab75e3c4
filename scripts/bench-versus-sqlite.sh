#!/usr/bin/env bash
# Builds the library and the side-by-side program (release) and runs every workload on ZanQuill
# and on SQLite; extra arguments go to the program (--help lists them).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$root/build/release" zq_versus_sqlite
"$root/build/release/bench/zq_versus_sqlite" "$@"
