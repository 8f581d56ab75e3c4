#!/usr/bin/env bash
# Builds the library (release) and runs the two example host programs against it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$root/build/release" zanquill zq_example zq_vault_example
"$root/build/release/zq_example"
"$root/build/release/zq_vault_example"
