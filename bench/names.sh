#!/usr/bin/env bash
# The name rules over 10,000 release names (python3-guessit's test data, repeated) against
# a bare RE2 match of the same eleven patterns; prints names per second and the ratio
# rules / bare RE2. Repetitions are interleaved and the medians compared, so load on the
# machine hits both sides alike.
set -euo pipefail
build=${1:-build}
prog="$build/bench/bench_names"
[ -x "$prog" ] || { echo "missing $prog (build first)" >&2; exit 1; }
data=/usr/lib/python3/dist-packages/guessit/test
[ -d "$data" ] || { echo "missing $data (scripts/setup installs python3-guessit)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The keys of guessit's case files ("? name", maybe quoted), every file and folder name of
# them one per line.
find "$data" -name '*.yml' -exec grep -h '^? ' {} + | sed -e 's/^? //' \
  -e 's/^"\(.*\)"$/\1/' -e "s/^'\(.*\)'\$/\1/" | grep -v '^__default__$' | tr '/\\' '\n\n' |
  grep -v '^$' > "$work/names.txt"
"$prog" --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=json \
  --benchmark_out="$work/out.json" --benchmark_out_format=json "$work/names.txt" >/dev/null 2>"$work/err" ||
  { cat "$work/err" >&2; exit 1; }
echo "names: $(cat "$work/err")"
python3 - "$work/out.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
t = {r["run_name"]: r["real_time"] for r in runs if r.get("aggregate_name") == "median"}
rules, bare = t["Rules"], t["BareRE2"]
print(f"name rules: {10000 / rules * 1000:,.0f} names/s ({rules:.2f} ms for 10,000); bare RE2 of the "
      f"eleven patterns: {bare:.2f} ms; ratio {rules / bare:.2f}")
PY
