#!/usr/bin/env bash
# Many slow connections against the real server, with a household client beside them:
# FLOOD_CONNECTIONS (10,000) connections from 100 loopback addresses (127.0.2.x), a quarter
# each silent, sending a header or a body a byte a second, or asking for a large file and
# never reading it, reopened when closed; meanwhile a signed-in GET /api/user from
# 127.0.0.2 on a fresh connection every 200 ms. Three rounds, each BENCH_SECONDS (30) long
# and a fresh server; prints each round's line and the household latency as min / median /
# max over the rounds (goal: every answer within 100 ms), and the server's memory per open
# connection (goal <= 16 KiB). Loopback only, bounded in count and time.
set -euo pipefail
build=${1:-build}
exe="$build/mediaserver"
[ -x "$exe" ] || { echo "missing $exe (build first)" >&2; exit 1; }
for t in curl jq sqlite3 python3; do command -v "$t" >/dev/null || { echo "missing $t (run scripts/setup)" >&2; exit 1; }; done
duration=${BENCH_SECONDS:-30}
flood=${FLOOD_CONNECTIONS:-10000}
# The server's descriptors: one per connection, and a file for each reader.
ulimit -n "$(ulimit -Hn)"

. "$(dirname "$0")/servers.bash"
media="$work/media"
mkdir -p "$media"
dd if=/dev/zero of="$media/big.bin" bs=1M count=64 status=none
start_with_library "$exe" "$media"

lines=()
for round in 1 2 3; do
  line=$(python3 "$(dirname "$0")/flood_clients.py" "$port" "$flood" 100 "$duration" "$server_pid" "$token" \
    /mediaserver/1/big.bin)
  echo "round $round: $line"
  lines+=("$line")
  stop_server
  start_mediaserver "$exe"
  token=$(sign_in)
done
python3 - "${lines[@]}" <<'PY'
import re, statistics, sys
rows = [dict(zip(("median", "p99", "max", "kib"), map(float, re.search(
    r"median ([\d.]+) p99 ([\d.]+) max ([\d.]+) ms.*RSS \+([\d.-]+) KiB", l).groups()))) for l in sys.argv[1:]]
for k, goal in (("median", "<= 100 ms"), ("p99", "<= 100 ms"), ("max", "<= 100 ms"), ("kib", "<= 16 KiB")):
    v = sorted(r[k] for r in rows)
    print(f"household {k if k != 'kib' else 'memory per connection'}: min {v[0]:.1f} / median {statistics.median(v):.1f} / max {v[-1]:.1f} (goal {goal})")
PY
