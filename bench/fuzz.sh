#!/usr/bin/env bash
# Runs every libFuzzer target of fuzz/ for a given time each and prints, per target, the
# executions, their rate, the coverage reached and the corpus size; exits non-zero when a
# target crashed, hung or broke one of its checks, naming the input that did it.
#
#   bench/fuzz.sh [--time SECONDS] [--jobs N] [--tree DIR] [build] [target...]
#
# --time is per target (default 120), --jobs how many targets run side by side (default 1).
# The targets are built by clang 16 with ASan and UBSan into <build>-fuzz, or into DIR when
# --tree names a tree already configured with -DMS_FUZZ=ON (scripts/test's sanitizer tree,
# which builds the test suites too); each target's corpus grows in <tree>/fuzz/corpus/<target>
# from run to run, and starts from the seeds that fuzz/seeds.py takes from the test suites.
# A failing input is kept as <tree>/fuzz/found/<target>-crash-<hash> (or -timeout-, -leak-,
# -oom-); run it again with <tree>/fuzz/fuzz_<target> <that file>.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=120
jobs=1
build=build
tree=
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --tree) tree=$2; shift 2 ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) if [ "$build" = build ] && [ ${#targets[@]} -eq 0 ] && [ ! -f "fuzz/$1.cpp" ]; then build=$1; else targets+=("$1"); fi
       shift ;;
  esac
done
if [ -n "$tree" ]; then
  grep -q '^MS_FUZZ:BOOL=ON' "$tree/CMakeCache.txt" 2>/dev/null ||
    { echo "$tree is no tree configured with -DMS_FUZZ=ON" >&2; exit 1; }
else
  tree="$build-fuzz"
  for tool in clang-16 clang++-16; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup installs clang-16)" >&2; exit 1; }
  done
  mkdir -p "$tree"
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
    -DMS_FUZZ=ON -DMS_BUILD_TESTS=OFF -DMS_BUILD_BENCH=OFF >"$tree/configure.log" 2>&1 ||
    { cat "$tree/configure.log" >&2; exit 1; }
fi
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
cmake --build "$tree" --target "${targets[@]/#/fuzz_}"

out="$tree/fuzz"
rm -rf "$out/seeds" "$out/logs"
mkdir -p "$out/corpus" "$out/found" "$out/logs"
python3 fuzz/seeds.py "$out/seeds" "${targets[@]}" >/dev/null

# One target: its corpus is the first folder (new inputs go there), the seeds the second.
# Memory errors, undefined behaviour, leaks, a broken check, an input taking more than 10 s
# or a run above 2 GB all end the run with the input kept.
# Reports name functions and lines when a symbolizer is at hand (llvm's, from clang).
symbolizer=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)
run_one() {
  local t=$1
  mkdir -p "$out/corpus/$t"
  ASAN_SYMBOLIZER_PATH=$symbolizer ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
    UBSAN_OPTIONS=print_stacktrace=1 \
    "$out/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$out/found/$t-" "$out/corpus/$t" "$out/seeds/$t" >"$out/logs/$t.log" 2>&1
}

running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n || true; running=$((running - 1)); fi
done
wait || true

failed=()
printf '%-14s %12s %10s %8s %8s %8s  %s\n' target executions "exec/s" cov features corpus result
for t in "${targets[@]}"; do
  log="$out/logs/$t.log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  # The last status line: "#N <EVENT> cov: C ft: F corp: K/..."
  status=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$status")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$status")
  corp=$(find "$out/corpus/$t" -type f | wc -l)
  found=$(grep -o "Test unit written to .*" "$log" | sed 's/Test unit written to //' | tail -1 || true)
  if [ -n "$found" ] || ! grep -q '^Done [0-9]* runs' "$log"; then
    result="FAILED ${found:-(see $log)}"
    failed+=("$t")
  else
    result=ok
  fi
  printf '%-14s %12s %10s %8s %8s %8s  %s\n' "$t" "${runs:-?}" "${rate:-?}" "${cov:-?}" "${ft:-?}" "$corp" "$result"
done
if [ ${#failed[@]} -gt 0 ]; then
  for t in "${failed[@]}"; do
    echo "== $t"
    grep -E -A40 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error|broken property|ALARM' \
      "$out/logs/$t.log" | head -60
  done
  echo "fuzz: FAILED: ${failed[*]}"
  exit 1
fi
echo "fuzz: ${#targets[@]} targets, ${seconds}s each, no failure"
