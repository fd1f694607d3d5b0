#!/usr/bin/env bash
# Resident memory of the real server (VmRSS), printed beside its idle figure:
#   1. idle, after start and sign-in;
#   2. after 64 clients have read 1 MiB ranges of a library file for BENCH_SECONDS;
#   3. after BENCH_BODIES (120,000) mutated JSON bodies on the POST routes, from 16 clients
#      (broken syntax, nesting far beyond the limit, long texts, up to the 1 MiB cap);
#                                                                   target < 40 MB
# Each figure also as its anonymous part (RssAnon) and the last one as its rise above idle:
# the rest of a figure is pages of the executable and its libraries (libvips and its own
# libraries map a good part of the idle figure from the start), which the system shares and
# may drop, and which no request adds to.
# Loopback only; every run is bounded by its count or by -d.
set -euo pipefail
build=${1:-build}
exe="$build/mediaserver"
[ -x "$exe" ] || { echo "missing $exe (build first)" >&2; exit 1; }
for t in wrk curl jq sqlite3 python3; do command -v "$t" >/dev/null || { echo "missing $t (run scripts/setup)" >&2; exit 1; }; done
duration=${BENCH_SECONDS:-10}
count=${BENCH_BODIES:-120000}

# The store in memory where there is a file system for it: the bodies that write (play
# lists) would otherwise wait for the disk, and the run would measure that.
[ -d /dev/shm ] && [ -w /dev/shm ] && store=$(mktemp -d /dev/shm/mediaserver-bench.XXXXXX)
. "$(dirname "$0")/servers.bash"
media="$work/media"
mkdir -p "$media"
dd if=/dev/zero of="$media/big.bin" bs=1M count=256 status=none
start_with_library "$exe" "$media"
rss() { awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$server_pid/status"; }
anon() { awk '/^RssAnon/ { printf "%.1f", $2 / 1024 }' "/proc/$server_pid/status"; }
idle=$(rss)
idle_anon=$(anon)
echo "idle: $idle MB ($idle_anon MB anonymous)"

cat > "$work/ranges.lua" <<'LUA'
local slots = 256
math.randomseed(7)
-- wrk.format takes the fields it is given instead of wrk.headers (the -H ones).
local fields = {}
for k, v in pairs(wrk.headers) do fields[k] = v end
request = function()
  local start = math.random(0, slots - 1) * 1048576
  fields["Range"] = "bytes=" .. start .. "-" .. (start + 1048575)
  return wrk.format(nil, nil, fields)
end
LUA
wrk -t"$(nproc)" -c64 -d"${duration}s" -s "$work/ranges.lua" -H "Cookie: auth=$token" \
  "http://127.0.0.1:$port/mediaserver/1/big.bin" >/dev/null
echo "after 64 clients read 1 MiB ranges for ${duration} s: $(rss) MB ($(anon) MB anonymous; idle $idle MB)"

started=$(date +%s)
python3 "$(dirname "$0")/mutated_bodies.py" "$port" "$token" "$count" 16
sleep 2  # a pending trim of freed memory is due within a second
after=$(rss)
python3 - "$count" "$(( $(date +%s) - started ))" "$after" "$(anon)" "$idle" "$idle_anon" <<'PY'
import sys
count, took = int(sys.argv[1]), int(sys.argv[2])
after, anon, idle, idle_anon = map(float, sys.argv[3:])
print(f"after {count} mutated JSON bodies ({took} s): {after:.1f} MB ({anon:.1f} MB anonymous, "
      f"{after - idle:.1f} MB above idle); idle {idle:.1f} MB ({idle_anon:.1f} MB anonymous); target < 40 MB")
PY
