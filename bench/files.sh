#!/usr/bin/env bash
# Library files through the real server against nginx (one worker per core) serving the
# same files on another loopback port: 64 KiB and 1 MiB ranges at random offsets (requests
# per second) and whole files of 32 MiB (bytes per second), each at 8 and 64 connections,
# three rounds alternating the two servers; prints min / median / max of the ratio
# (target >= 1.0). Loopback only; every wrk run is bounded by -d (BENCH_SECONDS, 5).
set -euo pipefail
build=${1:-build}
exe="$build/mediaserver"
[ -x "$exe" ] || { echo "missing $exe (build first)" >&2; exit 1; }
for t in wrk nginx curl jq sqlite3 python3; do command -v "$t" >/dev/null || { echo "missing $t (run scripts/setup)" >&2; exit 1; }; done
duration=${BENCH_SECONDS:-5}

. "$(dirname "$0")/servers.bash"
chmod 755 "$work"  # nginx workers may run as another user
media="$work/media"
mkdir -p "$media"
dd if=/dev/urandom of="$media/big.bin" bs=1M count=256 status=none
dd if=/dev/urandom of="$media/whole.bin" bs=1M count=32 status=none
chmod -R a+rX "$media"
start_with_library "$exe" "$media"

nginx_port=$(free_port)
cat > "$work/nginx.conf" <<CONF
daemon off;
$([ "$(id -u)" -eq 0 ] && echo "user root;")
worker_processes $(nproc);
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
for f in big.bin whole.bin; do
  a=$(curl -s -H "Cookie: auth=$token" "http://127.0.0.1:$port/mediaserver/1/$f" | md5sum)
  b=$(curl -s "http://127.0.0.1:$nginx_port/$f" | md5sum)
  [ "$a" = "$b" ] || { echo "$f differs between the servers" >&2; exit 1; }
done

cat > "$work/ranges.lua" <<'LUA'
local size = tonumber(os.getenv("RANGE_FILE_SIZE"))
local len = tonumber(os.getenv("RANGE_LEN"))
local slots = math.floor(size / len)
math.randomseed(7)
local fields = {}
for k, v in pairs(wrk.headers) do fields[k] = v end
request = function()
  local start = math.random(0, slots - 1) * len
  fields["Range"] = "bytes=" .. start .. "-" .. (start + len - 1)
  return wrk.format(nil, nil, fields)
end
LUA
# Prints requests per second and bytes per second of one wrk run.
run() {
  local conns=$1
  shift
  local threads=$(( conns < $(nproc) ? conns : $(nproc) ))
  wrk -t"$threads" -c"$conns" -d"${duration}s" "$@" | python3 -c '
import re, sys
text = sys.stdin.read()
errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
if errors:
    sys.exit("unexpected answers: " + errors.group(1))
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
m = re.search(r"Transfer/sec:\s+([\d.]+)(B|KB|MB|GB)", text)
print(rps, float(m.group(1)) * {"B": 1, "KB": 2**10, "MB": 2**20, "GB": 2**30}[m.group(2)])'
}
export RANGE_FILE_SIZE=$((256 << 20))
results=()
for case in "65536" "1048576" "whole"; do
  for conns in 8 64; do
    ratios=()
    for round in 1 2 3; do
      if [ "$case" = whole ]; then
        read -r _ ours < <(run "$conns" -H "Cookie: auth=$token" "http://127.0.0.1:$port/mediaserver/1/whole.bin")
        read -r _ theirs < <(run "$conns" "http://127.0.0.1:$nginx_port/whole.bin")
      else
        export RANGE_LEN=$case
        read -r ours _ < <(run "$conns" -s "$work/ranges.lua" -H "Cookie: auth=$token" "http://127.0.0.1:$port/mediaserver/1/big.bin")
        read -r theirs _ < <(run "$conns" -s "$work/ranges.lua" "http://127.0.0.1:$nginx_port/big.bin")
      fi
      ratios+=("$(python3 -c "print($ours / $theirs)")")
      echo "  $case at $conns connections, round $round: ours $ours, nginx $theirs"
    done
    python3 - "$case" "$conns" "${ratios[@]}" <<'PY'
import statistics, sys
case, conns, r = sys.argv[1], sys.argv[2], sorted(map(float, sys.argv[3:]))
name = "whole 32 MiB files (bytes/s)" if case == "whole" else f"ranges of {int(case) // 1024} KiB (requests/s)"
print(f"{name}, {conns} connections: ratio to nginx min {r[0]:.2f} / median {statistics.median(r):.2f} / max {r[-1]:.2f} (target >= 1.0)")
PY
  done
done
