#!/usr/bin/env bash
# The catalogue over 100,000 generated entries, each figure against the sqlite3 shell
# running the same SQL on the same file (per-statement timer, best of the rounds):
#   1. the filter aggregates, a paged query and the search of POST /api/search (genres, a
#      year, a sort, 50 a page) in-process                               target <= 1.5
#   2. POST /api/search itself from the running server, one client at a time: its mean
#      time per request against the shell's time for the search's two statements
#                                                                        target <= 1.5
#   3. the same request at 32 connections: requests per second and p99.
# The sides take turns, a few rounds each, so that a busy machine slows both alike.
# Loopback only; every wrk run is bounded by -d.
set -euo pipefail
build=${1:-build}
prog="$build/bench/bench_catalogue"
exe="$build/mediaserver"
for p in "$prog" "$exe"; do [ -x "$p" ] || { echo "missing $p (build first)" >&2; exit 1; }; done
for t in wrk curl jq sqlite3; do command -v "$t" >/dev/null || { echo "missing $t (run scripts/setup)" >&2; exit 1; }; done
duration=${BENCH_SECONDS:-10}

. "$(dirname "$0")/servers.bash"
mkdir -p "$work/store/db"
"$prog" generate "$work/store/db" 100000
db="$work/store/db/products.db"
rounds=4
passes=5
ids="1,2,3,4,5"

search_from="FROM j_product INNER JOIN j_product_genre ON j_product_genre.name IN ('Drama','Crime') AND j_product_genre.product_id = j_product.id WHERE j_product.type IN ('movie','tv') AND j_product.release_date >= '2015-01-01 00:00:00+00:00' AND j_product.release_date < '2016-01-01 00:00:00+00:00' AND j_product.media_id IN ($ids) GROUP BY j_product.id"
declare -A sql
sql[genres]="SELECT j_product_genre.id, j_product_genre.name FROM j_product_genre INNER JOIN j_product ON j_product.id = j_product_genre.product_id AND j_product.media_id IN ($ids) GROUP BY j_product_genre.name;"
sql[dates]="SELECT id, release_date FROM j_product WHERE release_date IS NOT NULL AND media_id IN ($ids) GROUP BY release_date;"
sql[languages]="SELECT id, language FROM j_product WHERE language IS NOT NULL AND media_id IN ($ids) GROUP BY language;"
sql[page]="SELECT * FROM j_product WHERE type IN ('movie','tv') AND media_id IN ($ids) ORDER BY id DESC LIMIT 500 OFFSET 1000; SELECT count(*) FROM j_product WHERE type IN ('movie','tv') AND media_id IN ($ids);"
sql[search]="SELECT j_product.* $search_from ORDER BY j_product.release_date DESC, j_product.id DESC LIMIT 50; SELECT count(*) FROM (SELECT j_product.* $search_from);"
names="genres dates languages page search"

# Best per-round time of the shell: the sum of the statements' "real" times in one round.
shell_best() {
  local script="$1" statements="$2"
  {
    echo ".timer on"
    echo ".output /dev/null"
    for _ in $(seq $rounds); do echo "$script"; done
  } | sqlite3 -batch "$db" 2>&1 | python3 -c '
import sys
per = int(sys.argv[1])
times = [float(l.split()[3]) for l in sys.stdin if l.startswith("Run Time:")]
rounds = [sum(times[i:i + per]) for i in range(0, len(times), per)]
print(min(rounds))' "$statements"
}
statements() { case "$1" in page | search) echo 2 ;; *) echo 1 ;; esac; }
best() { awk -v k="$1" '$1 == k && (b == "" || $2 < b) { b = $2 } END { print b }' "$2"; }

: > "$work/ours.txt"
: > "$work/theirs.txt"
for _ in $(seq $passes); do
  "$prog" run "$work/store/db" "$rounds" >> "$work/ours.txt"
  for name in $names; do
    echo "$name $(shell_best "${sql[$name]}" "$(statements "$name")")" >> "$work/theirs.txt"
  done
done
for name in $names; do
  python3 - "$name" "$(best "$name" "$work/ours.txt")" "$(best "$name" "$work/theirs.txt")" <<'PY'
import sys
name, o, s = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
print(f"{name:10s} ours {o * 1000:8.2f} ms  sqlite3 {s * 1000:8.2f} ms  ratio {o / s:.2f} (target <= 1.5)")
PY
done

# The server on the same file: a first start makes the library database and the account,
# the libraries go in while it is stopped (they are loaded at start), and a second start
# serves them. The administrator sees libraries 1 to 5, as the queries above do.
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

body='{"genres":["Drama","Crime"],"date":"2015","sort":"releaseDate","limit":50}'
answer=$(curl -s -X POST -H "Cookie: auth=$token" -H 'Content-Type: application/json' -d "$body" \
  "http://127.0.0.1:$port/api/search")
[ "$(jq '.data.posts | length' <<<"$answer")" = 50 ] && [ "$(jq '.data.total' <<<"$answer")" -gt 50 ] ||
  { echo "unexpected search answer: ${answer:0:300}" >&2; exit 1; }
cat > "$work/search.lua" <<LUA
wrk.method = "POST"
wrk.body = '$body'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Cookie"] = "auth=$token"
LUA
url="http://127.0.0.1:$port/api/search"
read -r one_rps one_p99 < <(conns=1 measure -s "$work/search.lua" "$url")
shell=$(best search "$work/theirs.txt")
python3 - "$one_rps" "$one_p99" "$shell" <<'PY'
import sys
rps, p99, shell = map(float, sys.argv[1:])
per = 1 / rps
print(f"POST /api/search, 1 client: {per * 1000:.2f} ms a request (p99 {p99:.2f} ms)  "
      f"sqlite3 {shell * 1000:.2f} ms  ratio {per / shell:.2f} (target <= 1.5)")
PY
read -r many_rps many_p99 < <(conns=32 measure -s "$work/search.lua" "$url")
echo "POST /api/search, 32 connections: $(printf '%.0f' "$many_rps") req/s, p99 $(printf '%.2f' "$many_p99") ms"
