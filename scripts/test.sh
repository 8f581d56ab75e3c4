#!/usr/bin/env bash
# The whole test suite: installs what it needs, then
#   0. checks that every #include in src/ respects the layer order and that no folders include
#      each other (scripts/check-layers.sh),
#   1. builds and runs every test (optimized build with debug line tables), the power-loss
#      matrices among them (seeded; a matrix longer than its bound runs a sample of its cut points
#      unless ZQ_POWER_LOSS_ALL=1 is set, see tests/support/power_cut.h), and checks the install
#      rules and the installed library,
#   2. builds everything again with clang under AddressSanitizer + UndefinedBehaviorSanitizer,
#      runs every test there, then runs each libFuzzer target briefly from its seed corpus,
#   3. builds the shared library and the threaded handle test alone with clang under
#      ThreadSanitizer (ZQ_TSAN) and runs that test: any data race fails it.
# While the optimized tests run, the rest of the optimized build (examples, benchmarks) and the
# clang build go on at a lower priority in the background, filling the cores the tests leave
# idle; the fuzz targets run side by side. Both builds keep line tables as their only debug
# information (file and line in every sanitizer report and backtrace; the full -g of
# RelWithDebInfo costs about a third of the build). Ends with one summary line
# "N passed, N failed".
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

configure() {  # build dir, cmake args...
  local dir="$1"
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "$@" >/dev/null
}

run_fuzz() {  # target name; runs it briefly from its seeds, leaves its exit status in <name>.status
  local name="$1" corpus="$san/corpus/$1" seeds=() dict=()
  mkdir -p "$corpus"
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  case "$name" in
    execute_statement_fuzz | parse_statement_fuzz) dict=(-dict="$root/fuzz/sql.dict") ;;
  esac
  "$san/fuzz/$name" -seed=1 -runs=100000 -max_total_time=10 -timeout=10 \
    -rss_limit_mb=4096 "${dict[@]}" "$corpus" "${seeds[@]}" >"$corpus.log" 2>&1
  echo $? >"$corpus.status"
}

echo "== layers =="
if "$root/scripts/check-layers.sh"; then
  passed=$((passed + 1))
else
  echo "layers: FAILED"
  failed=$((failed + 1))
fi

opt="$root/build/test"
san="$root/build/sanitize"
tsan="$root/build/tsan"
mkdir -p "$opt" "$san" "$tsan"
echo "== tests (optimized build) =="
configure "$opt" && ninja -C "$opt" -j"$jobs" tests/all
opt_built=$?
# While the optimized tests run, the rest of the optimized build (examples, benchmarks) and then
# the clang build go on, niced, in the background.
(
  nice -n 10 ninja -C "$opt" -j"$jobs" >"$opt/rest.log" 2>&1
  echo $? >"$opt/rest.status"
  { CC=clang CXX=clang++ configure "$san" -DZQ_FUZZ=ON && nice -n 10 ninja -C "$san" -j"$jobs"; } \
    >"$san.log" 2>&1
  echo $? >"$san.status"
) &
background=$!
if [ "$opt_built" -eq 0 ]; then
  run_ctest "$opt" "optimized"
  if "$root/tests/install/check_install.sh" "$opt"; then
    echo "install rules: ok"
    passed=$((passed + 1))
  else
    echo "install rules: FAILED"
    failed=$((failed + 1))
  fi
else
  failed=$((failed + 1))
fi
wait "$background"
if [ "$opt_built" -eq 0 ] && [ "$(cat "$opt/rest.status")" != 0 ]; then
  echo "optimized build (examples, benchmarks): FAILED"
  tail -40 "$opt/rest.log"
  failed=$((failed + 1))
fi

# The ThreadSanitizer build (the shared library and one test) goes on, niced, while the sanitized
# tests run.
(
  { CC=clang CXX=clang++ configure "$tsan" -DZQ_TSAN=ON -DZQ_BENCH=OFF &&
    nice -n 10 ninja -C "$tsan" -j"$jobs" zq_threads_tsan; } >"$tsan.log" 2>&1
  echo $? >"$tsan.status"
) &
tsan_build=$!

echo "== tests and fuzz targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) =="
# One clang build serves both: every test runs under the sanitizers, and every libFuzzer target
# then runs briefly from its seed corpus.
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if [ "$(cat "$san.status")" = 0 ]; then
  run_ctest "$san" "sanitized"
  # The targets run side by side, each on one core, at most $jobs at a time; their verdicts are
  # reported in name order.
  targets=()
  for target in "$san"/fuzz/*_fuzz; do
    [ -x "$target" ] && targets+=("$(basename "$target")")
  done
  for name in "${targets[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
    run_fuzz "$name" &
  done
  wait
  for name in "${targets[@]}"; do
    if [ "$(cat "$san/corpus/$name.status")" = 0 ]; then
      echo "fuzz $name: ok"
      passed=$((passed + 1))
    else
      echo "fuzz $name: FAILED"
      tail -40 "$san/corpus/$name.log"
      failed=$((failed + 1))
    fi
  done
else
  echo "clang build: FAILED"
  tail -40 "$san.log"
  failed=$((failed + 1))
fi

echo "== threaded handles (clang, ThreadSanitizer) =="
wait "$tsan_build"
if [ "$(cat "$tsan.status")" = 0 ]; then
  run_ctest "$tsan" "thread sanitizer"
else
  echo "ThreadSanitizer build: FAILED"
  tail -40 "$tsan.log"
  failed=$((failed + 1))
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
