#!/usr/bin/env bash
# The HTTP server under wrk, each figure a ratio against a reference run in the same script:
#   1. a signed-in GET /api/user (token reader, login guard, store lookup, JSON) against the
#      same engine answering a bare route (bench_http_bare)             target >= 0.9
#   2. a static file of the web client from /assets against nginx serving the same bytes
#      on another loopback port                                         target >= 0.9
# with p99 latencies, at 64 connections. Loopback only; every run is bounded by -d.
set -euo pipefail
build=${1:-build}
exe="$build/mediaserver"
bare="$build/bench/bench_http_bare"
for p in "$exe" "$bare"; do [ -x "$p" ] || { echo "missing $p (build first)" >&2; exit 1; }; done
for t in wrk nginx curl jq; do command -v "$t" >/dev/null || { echo "missing $t (run scripts/setup)" >&2; exit 1; }; done
duration=${BENCH_SECONDS:-10}
conns=64

. "$(dirname "$0")/servers.bash"
report() {  # name ours_rps ours_p99 ref_rps ref_p99 target
  python3 - "$@" <<'PY'
import sys
name, ors, op99, rrs, rp99, target = sys.argv[1], *map(float, sys.argv[2:])
print(f"{name}: {ors:.0f} req/s (p99 {op99:.2f} ms) vs reference {rrs:.0f} req/s (p99 {rp99:.2f} ms): "
      f"ratio {ors / rrs:.2f} (target >= {target})")
PY
}

start_mediaserver "$exe"
token=$(sign_in)

bare_port=$(free_port)
"$bare" "$bare_port" &
pids+=($!)
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$bare_port/api/user" && break; sleep 0.1; done

read -r user_rps user_p99 < <(measure -H "Cookie: auth=$token" "http://127.0.0.1:$port/api/user")
read -r bare_rps bare_p99 < <(measure "http://127.0.0.1:$bare_port/api/user")
report "GET /api/user signed in vs bare route" "$user_rps" "$user_p99" "$bare_rps" "$bare_p99" 0.9

# The largest script of the client, served by both.
asset=$(curl -s "http://127.0.0.1:$port/assets/" | grep -o 'href="[^"]*\.js"' | sed 's/href="//; s/"$//' | while read -r f; do
  printf '%s %s\n' "$(curl -s -o /dev/null -w '%{size_download}' "http://127.0.0.1:$port/assets/$f")" "$f"
done | sort -n | tail -1 | cut -d' ' -f2)
[ -n "$asset" ] || { echo "the embedded client has no script to fetch (web client not built?)" >&2; exit 1; }
mkdir -p "$work/www/assets"
curl -s -o "$work/www/assets/$asset" "http://127.0.0.1:$port/assets/$asset"
nginx_port=$(free_port)
cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes auto;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  types { text/javascript js; }
  client_body_temp_path $work/nginx-body;
  proxy_temp_path $work/nginx-proxy;
  fastcgi_temp_path $work/nginx-fastcgi;
  uwsgi_temp_path $work/nginx-uwsgi;
  scgi_temp_path $work/nginx-scgi;
  server { listen 127.0.0.1:$nginx_port; root $work/www; }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
pids+=($!)
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$nginx_port/assets/$asset" && break; sleep 0.1; done
# nginx's workers drop root: the copy must be readable by anyone.
chmod 755 "$work" "$work/www" "$work/www/assets"
chmod 644 "$work/www/assets/$asset"
size=$(stat -c %s "$work/www/assets/$asset")
read -r ours_rps ours_p99 < <(measure "http://127.0.0.1:$port/assets/$asset")
read -r nginx_rps nginx_p99 < <(measure "http://127.0.0.1:$nginx_port/assets/$asset")
report "GET /assets/$asset ($size bytes) vs nginx" "$ours_rps" "$ours_p99" "$nginx_rps" "$nginx_p99" 0.9
