#!/usr/bin/env bash
# Library files and folders through the real server, each figure a ratio against a
# reference run in the same script:
#   1. GET /mediaserver/1/big.bin (1 GiB) at 1, 8 and 64 concurrent clients against nginx
#      serving the same file on another loopback port: throughput ratio   target >= 0.9
#   2. 64 KiB and 1 MiB ranges of that file at random offsets, 64 clients, against nginx:
#      requests per second ratio                                           target >= 1.0
#   3. POST /api/movie/1 of a folder of 10,000 videos against `ls -f | sort` of that folder
#      (both best of several rounds, each a fresh process)                  printed ratio
# Loopback only; every wrk run is bounded by -d. BENCH_SECONDS and BENCH_FILE_MB shorten it.
set -euo pipefail
build=${1:-build}
exe="$build/mediaserver"
[ -x "$exe" ] || { echo "missing $exe (build first)" >&2; exit 1; }
for t in wrk nginx curl jq sqlite3 python3; do command -v "$t" >/dev/null || { echo "missing $t (run scripts/setup)" >&2; exit 1; }; done
duration=${BENCH_SECONDS:-10}
file_mb=${BENCH_FILE_MB:-1024}

. "$(dirname "$0")/servers.bash"
chmod 755 "$work"  # nginx workers may run as another user

media="$work/media"
mkdir -p "$media/many"
dd if=/dev/zero of="$media/big.bin" bs=1M count="$file_mb" status=none
python3 - "$media/many" <<'PY'
import os, sys
for i in range(10000):
    open(os.path.join(sys.argv[1], f"Movie {i:05d}.mkv"), "w").close()
PY
chmod -R a+rX "$media"

start_with_library "$exe" "$media"

nginx_port=$(free_port)
cat > "$work/nginx.conf" <<CONF
daemon off;
$([ "$(id -u)" -eq 0 ] && echo "user root;")
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/nginx-body;
  proxy_temp_path $work/nginx-proxy;
  fastcgi_temp_path $work/nginx-fastcgi;
  uwsgi_temp_path $work/nginx-uwsgi;
  scgi_temp_path $work/nginx-scgi;
  server { listen 127.0.0.1:$nginx_port; root $media; }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
pids+=($!)
wait_http "$nginx_port"

# Both must send the same file before anything is measured.
ours_len=$(curl -s -o /dev/null -w '%{size_download}' -H "Cookie: auth=$token" "http://127.0.0.1:$port/mediaserver/1/big.bin")
nginx_len=$(curl -s -o /dev/null -w '%{size_download}' "http://127.0.0.1:$nginx_port/big.bin")
[ "$ours_len" = "$nginx_len" ] && [ "$ours_len" -gt 0 ] || { echo "sizes differ: $ours_len vs $nginx_len" >&2; exit 1; }

# Prints bytes per second of one wrk run.
throughput() {
  local conns=$1
  shift
  local threads=$(( conns < $(nproc) ? conns : $(nproc) ))
  wrk -t"$threads" -c"$conns" -d"${duration}s" "$@" | python3 -c '
import re, sys
text = sys.stdin.read()
m = re.search(r"Transfer/sec:\s+([\d.]+)(B|KB|MB|GB)", text)
if not m:
    sys.exit("no transfer figure:\n" + text)
errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
if errors:
    sys.exit("unexpected answers: " + errors.group(1))
scale = {"B": 1, "KB": 2**10, "MB": 2**20, "GB": 2**30}[m.group(2)]
print(float(m.group(1)) * scale)'
}
for conns in 1 8 64; do
  ours=$(throughput "$conns" -H "Cookie: auth=$token" "http://127.0.0.1:$port/mediaserver/1/big.bin")
  theirs=$(throughput "$conns" "http://127.0.0.1:$nginx_port/big.bin")
  python3 - "$conns" "$ours" "$theirs" "$ours_len" <<'PY'
import sys
c, o, t, size = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
print(f"GET /mediaserver {size // 2**20} MiB file, {c} clients: {o / 2**20:.0f} MiB/s vs nginx {t / 2**20:.0f} MiB/s: "
      f"ratio {o / t:.2f} (target >= 0.9)")
PY
done

# Ranges as a seeking player asks for them: the same random offsets for both servers.
cat > "$work/ranges.lua" <<'LUA'
local size = tonumber(os.getenv("RANGE_FILE_SIZE"))
local len = tonumber(os.getenv("RANGE_LEN"))
local slots = math.floor(size / len)
math.randomseed(7)
-- wrk.format takes the fields it is given instead of wrk.headers (the -H ones).
local fields = {}
for k, v in pairs(wrk.headers) do fields[k] = v end
request = function()
  local start = math.random(0, slots - 1) * len
  fields["Range"] = "bytes=" .. start .. "-" .. (start + len - 1)
  return wrk.format(nil, nil, fields)
end
LUA
# Prints requests per second of one wrk run, after checking that the answers carried the
# ranges (a refused session is answered 200 with a short envelope).
rate() {
  wrk -t"$(nproc)" -c64 -d"${duration}s" -s "$work/ranges.lua" "$@" | python3 -c '
import os, re, sys
text = sys.stdin.read()
errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
if errors:
    sys.exit("unexpected answers: " + errors.group(1))
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
m = re.search(r"Transfer/sec:\s+([\d.]+)(B|KB|MB|GB)", text)
per = float(m.group(1)) * {"B": 1, "KB": 2**10, "MB": 2**20, "GB": 2**30}[m.group(2)] / rps
if per < 0.95 * int(os.environ["RANGE_LEN"]):  # Transfer/sec is rounded
    sys.exit(f"answers of {per:.0f} bytes, not ranges of " + os.environ["RANGE_LEN"])
print(rps)'
}
for len in 65536 1048576; do
  export RANGE_FILE_SIZE=$ours_len RANGE_LEN=$len
  ours=$(rate -H "Cookie: auth=$token" "http://127.0.0.1:$port/mediaserver/1/big.bin")
  theirs=$(rate "http://127.0.0.1:$nginx_port/big.bin")
  python3 - "$len" "$ours" "$theirs" <<'PY'
import sys
n, o, t = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3])
print(f"GET /mediaserver ranges of {n // 1024} KiB, 64 clients: {o:.0f} req/s vs nginx {t:.0f} req/s: "
      f"ratio {o / t:.2f} (target >= 1.0)")
PY
done

# The folder route lists and answers 10,000 videos; the reference lists and sorts the names.
rounds=5
best() { python3 -c "import sys; print(min(map(float, sys.argv[1:])))" "$@"; }
ours=()
ref=()
for _ in $(seq $rounds); do
  t0=$(date +%s.%N)
  curl -s -o "$work/listing.json" -X POST -H "Cookie: auth=$token" -d '{"path":"/1/many"}' \
    "http://127.0.0.1:$port/api/movie/1"
  t1=$(date +%s.%N)
  (cd "$media/many" && ls -f | LC_ALL=C sort > /dev/null)
  t2=$(date +%s.%N)
  ours+=("$(python3 -c "print($t1 - $t0)")")
  ref+=("$(python3 -c "print($t2 - $t1)")")
done
n=$(jq '.data.movies | length' "$work/listing.json")
[ "$n" = 10000 ] || { echo "the folder route listed $n videos" >&2; exit 1; }
python3 - "$(best "${ours[@]}")" "$(best "${ref[@]}")" <<'PY'
import sys
o, r = float(sys.argv[1]), float(sys.argv[2])
print(f"POST /api/movie/1 of 10,000 videos: {o * 1000:.1f} ms vs ls -f | sort {r * 1000:.1f} ms: ratio {o / r:.2f}")
PY
