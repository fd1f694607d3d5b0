#!/usr/bin/env bash
# The signed-in path against the same server's unauthenticated answer, at 1, 16 and 64
# connections, 3 rounds taking turns (min / median / max of each figure):
#   signed-in GET /api/user (token reader, login guard, own account) against GET /api/user
#   without a token (token reader, guard's refusal)                   target >= 0.9
#   p99 of the signed-in request at 64 connections                    target < 3 ms
# Loopback only; every wrk run is bounded by -d.
set -euo pipefail
build=${1:-build}
exe="$build/mediaserver"
[ -x "$exe" ] || { echo "missing $exe (build first)" >&2; exit 1; }
for t in wrk curl jq python3; do command -v "$t" >/dev/null || { echo "missing $t (run scripts/setup)" >&2; exit 1; }; done
duration=${BENCH_SECONDS:-5}
rounds=${BENCH_ROUNDS:-3}

. "$(dirname "$0")/servers.bash"
start_mediaserver "$exe"
token=$(sign_in)
url="http://127.0.0.1:$port/api/user"
[ "$(curl -s -H "Cookie: auth=$token" "$url" | jq -r .success)" = true ] || { echo "sign-in did not hold" >&2; exit 1; }

: > "$work/figures.txt"
for conns in 1 16 64; do
  for round in $(seq "$rounds"); do
    read -r ours_rps ours_p99 < <(measure -H "Cookie: auth=$token" "$url")
    read -r ref_rps ref_p99 < <(measure "$url")
    echo "$conns $ours_rps $ours_p99 $ref_rps $ref_p99" >> "$work/figures.txt"
  done
done
python3 - "$work/figures.txt" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    c, o, op, r, rp = line.split()
    rows.setdefault(int(c), []).append((float(o), float(op), float(r), float(rp)))
def mmm(xs, f="{:.2f}"):
    return "/".join(f.format(x) for x in (min(xs), statistics.median(xs), max(xs)))
for c, rs in sorted(rows.items()):
    ratio = [o / r for o, _, r, _ in rs]
    print(f"{c:2d} connections: signed in {mmm([o for o, *_ in rs], '{:.0f}')} req/s "
          f"(p99 {mmm([op for _, op, *_ in rs])} ms), unauthenticated {mmm([r for *_, r, _ in rs], '{:.0f}')} req/s "
          f"(p99 {mmm([rp for *_, rp in rs])} ms): ratio min/median/max {mmm(ratio)} (target >= 0.9)")
PY
