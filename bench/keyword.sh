#!/usr/bin/env bash
# A keyword search over 10,000 catalogue entries (POST /api/search with a keyword, 50 a
# page, so that the page and its total are both read), against the sqlite3 shell running the
# same two statements on the same file:
#   1 client: mean time per request against the shell's time            target <= 1.0
#   16 and 64 connections: requests per second, p50 and p99   target p50 < 1 ms, p99 < 5 ms
# 3 rounds each (min / median / max). Loopback only; every wrk run is bounded by -d.
set -euo pipefail
build=${1:-build}
prog="$build/bench/bench_catalogue"
exe="$build/mediaserver"
for p in "$prog" "$exe"; do [ -x "$p" ] || { echo "missing $p (build first)" >&2; exit 1; }; done
for t in wrk curl jq sqlite3 python3; do command -v "$t" >/dev/null || { echo "missing $t (run scripts/setup)" >&2; exit 1; }; done
duration=${BENCH_SECONDS:-5}
rounds=${BENCH_ROUNDS:-3}

. "$(dirname "$0")/servers.bash"
mkdir -p "$work/store/db"
"$prog" generate "$work/store/db" 10000 >/dev/null
db="$work/store/db/products.db"
where="j_product.type IN ('movie','tv') AND j_product.title LIKE '%le 1%' ESCAPE '\\' AND j_product.media_id IN (1,2,3,4,5)"
script="SELECT j_product.* FROM j_product WHERE $where ORDER BY j_product.id DESC LIMIT 50; SELECT count(*) FROM j_product WHERE $where;"

# The shell's best time of the two statements together, over 50 runs.
shell_best() {
  { echo ".timer on"; echo ".output /dev/null"; for _ in $(seq 50); do echo "$script"; done; } |
    sqlite3 -batch "$db" 2>&1 | python3 -c '
import sys
t = [float(l.split()[3]) for l in sys.stdin if l.startswith("Run Time:")]
print(min(t[i] + t[i + 1] for i in range(0, len(t), 2)))'
}

start_mediaserver "$exe"
stop_server
rows=""
for i in 1 2 3 4 5 6; do
  rows+="INSERT INTO j_media(id, uid, name, type, path, created_at, updated_at) VALUES ($i, 'bench-$i', 'Library $i', '$([ $i = 5 ] && echo tv || echo movie)', '/media/library', datetime('now'), datetime('now'));"
  [ "$i" -le 5 ] && rows+="INSERT INTO j_media_user(media_id, user_id) SELECT $i, id FROM j_user WHERE name = 'admin';"
done
sqlite3 "$work/store/db/db.db" "$rows"
start_mediaserver "$exe"
token=$(sign_in)
body='{"keyword":"le 1","limit":50}'
answer=$(curl -s -X POST -H "Cookie: auth=$token" -d "$body" "http://127.0.0.1:$port/api/search")
want=$(sqlite3 "$db" "SELECT count(*) FROM j_product WHERE $where;")
[ "$(jq '.data.posts | length' <<<"$answer")" = 50 ] && [ "$(jq '.data.total' <<<"$answer")" = "$want" ] ||
  { echo "unexpected search answer: ${answer:0:300}" >&2; exit 1; }
cat > "$work/search.lua" <<LUA
wrk.method = "POST"
wrk.body = '$body'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Cookie"] = "auth=$token"
LUA
url="http://127.0.0.1:$port/api/search"
run() {  # conns -> "rps p50 p99" in ms
  local threads=2
  [ "$1" -lt 2 ] && threads=1
  wrk -t"$threads" -c"$1" -d"${duration}s" --latency -s "$work/search.lua" "$url" | python3 -c '
import re, sys
text = sys.stdin.read()
if re.search(r"Non-2xx or 3xx responses", text): sys.exit("unexpected answers")
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
def pct(p):
    m = re.search(r"^\s+" + p + r"%\s+([\d.]+)(us|ms|s)\s*$", text, re.M)
    return float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
print(rps, pct("50"), pct("99"))'
}
: > "$work/figures.txt"
for round in $(seq "$rounds"); do
  echo "shell 0 $(shell_best) 0 0" >> "$work/figures.txt"
  for c in 1 16 64; do echo "server $c $(run $c)" >> "$work/figures.txt"; done
done
python3 - "$work/figures.txt" "$want" <<'PY'
import statistics, sys
shell, server = [], {}
for line in open(sys.argv[1]):
    kind, c, *v = line.split()
    if kind == "shell":
        shell.append(float(v[0]))
    else:
        server.setdefault(int(c), []).append(tuple(map(float, v)))
def mmm(xs, f="{:.2f}"):
    return "/".join(f.format(x) for x in (min(xs), statistics.median(xs), max(xs)))
print(f"keyword search over 10,000 entries ({sys.argv[2]} found), min/median/max of {len(shell)} rounds:")
print(f"  sqlite3 shell, page and count: {mmm([s * 1000 for s in shell], '{:.3f}')} ms")
for c, rs in sorted(server.items()):
    line = (f"  {c:2d} connections: {mmm([r for r, _, _ in rs], '{:.0f}')} req/s, p50 {mmm([p for _, p, _ in rs])} ms, "
            f"p99 {mmm([q for *_, q in rs])} ms")
    if c == 1:
        ratio = [1000 / r / (s * 1000) for (r, _, _), s in zip(rs, shell)]
        line += f"; per request / shell {mmm(ratio)} (target <= 1.0)"
    print(line)
PY
