#!/usr/bin/env bash
# The API's JSON writer and reader against Boost.JSON's serializer and parser; prints the
# ratios ours / Boost.JSON (target for the writer: at most 1). Repetitions are interleaved
# and the medians compared, so load on the machine hits both sides alike.
set -euo pipefail
build=${1:-build}
prog="$build/bench/bench_json"
[ -x "$prog" ] || { echo "missing $prog (build first)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$prog" --benchmark_repetitions=12 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$out" --benchmark_out_format=json >/dev/null
python3 - "$out" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
t = {r["run_name"]: r["real_time"] for r in runs if r.get("aggregate_name") == "median"}
w = t["WriteSearchOurs"] / t["WriteSearchBoost"]
r = t["ReadRequestOurs"] / t["ReadRequestBoost"]
print(f"write 5000-item search answer: ours {t['WriteSearchOurs']:.3f} ms, Boost.JSON serialize "
      f"{t['WriteSearchBoost']:.3f} ms, ratio {w:.2f} (target <= 1)")
print(f"read search request: ours {t['ReadRequestOurs']:.0f} ns, Boost.JSON parse "
      f"{t['ReadRequestBoost']:.0f} ns, ratio {r:.2f}")
PY
