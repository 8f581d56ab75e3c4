#!/usr/bin/env bash
# The whole test suite: installs what it needs, then
#   0. checks that every #include in src/ respects the layer order (scripts/check-layers.sh),
#   1. builds and runs every test (optimized build with debug info), the power-loss matrices
#      among them (seeded; a matrix longer than its bound runs a sample of its cut points unless
#      ZQ_POWER_LOSS_ALL=1 is set, see tests/support/power_cut.h),
#   2. builds everything again with clang under AddressSanitizer + UndefinedBehaviorSanitizer,
#      runs every test there, then runs each libFuzzer target briefly from its seed corpus.
# Ends with one summary line "N passed, N failed".
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="$(nproc)"
"$root/scripts/install-deps.sh" || exit 1

passed=0
failed=0

run_ctest() {  # build dir, label
  local dir="$1" label="$2" log
  log="$(mktemp)"
  (cd "$dir" && ctest -j"$jobs" --output-on-failure --timeout 600) | tee "$log"
  local total fails
  total=$(grep -oE 'tests failed out of [0-9]+' "$log" | grep -oE '[0-9]+$' | tail -1)
  fails=$(grep -oE '[0-9]+ tests failed out of' "$log" | grep -oE '^[0-9]+' | tail -1)
  total=${total:-0}
  fails=${fails:-1}
  if [ "$total" -eq 0 ]; then fails=1; fi
  echo "$label: $((total - fails)) of $total tests passed"
  passed=$((passed + total - fails))
  failed=$((failed + fails))
  rm -f "$log"
}

build() {  # build dir, extra cmake args...
  local dir="$1"
  shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null && ninja -C "$dir" -j"$jobs"
}

echo "== layers =="
if "$root/scripts/check-layers.sh"; then
  passed=$((passed + 1))
else
  echo "layers: FAILED"
  failed=$((failed + 1))
fi

echo "== tests (optimized build) =="
if build "$root/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
  run_ctest "$root/build/test" "optimized"
  if "$root/tests/install/check_install.sh" "$root/build/test"; then
    echo "install rules: ok"
    passed=$((passed + 1))
  else
    echo "install rules: FAILED"
    failed=$((failed + 1))
  fi
else
  failed=$((failed + 1))
fi

echo "== tests and fuzz targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) =="
# One clang build serves both: every test runs under the sanitizers, and every libFuzzer target
# then runs briefly from its seed corpus.
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if CC=clang CXX=clang++ build "$root/build/sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZQ_FUZZ=ON; then
  run_ctest "$root/build/sanitize" "sanitized"
  for target in "$root"/build/sanitize/fuzz/*_fuzz; do
    [ -x "$target" ] || continue
    name="$(basename "$target")"
    corpus="$root/build/sanitize/corpus/$name"
    mkdir -p "$corpus"
    seeds=()
    [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
    if "$target" -seed=1 -runs=100000 -max_total_time=10 -timeout=10 -rss_limit_mb=4096 \
        "$corpus" "${seeds[@]}" >"$corpus.log" 2>&1; then
      echo "fuzz $name: ok"
      passed=$((passed + 1))
    else
      echo "fuzz $name: FAILED"
      tail -40 "$corpus.log"
      failed=$((failed + 1))
    fi
  done
else
  failed=$((failed + 1))
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
