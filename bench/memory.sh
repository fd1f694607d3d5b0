#!/usr/bin/env bash
# Resident memory of the real server (VmRSS), printed beside its idle figure:
#   1. idle, after start and sign-in;
#   2. after 64 clients have read 1 MiB ranges of a library file for BENCH_SECONDS;
#   3. after BENCH_BODIES (120,000) mutated JSON bodies on the POST routes, from 16 clients
#      (broken syntax, nesting far beyond the limit, long texts, up to the 1 MiB cap);
#                                                                   target < 40 MB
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
idle=$(rss)
echo "idle: $idle MB"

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
echo "after 64 clients read 1 MiB ranges for ${duration} s: $(rss) MB (idle $idle MB)"

started=$(date +%s)
python3 "$(dirname "$0")/mutated_bodies.py" "$port" "$token" "$count" 16
after=$(rss)
echo "after $count mutated JSON bodies ($(( $(date +%s) - started )) s): $after MB (idle $idle MB; target < 40 MB)"
