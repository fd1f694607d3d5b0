#!/usr/bin/env bash
# The catalogue aggregates and a paged catalogue query over 100,000 generated entries,
# each against the sqlite3 shell running the same SQL on the same file (per-statement
# timer, best of the rounds); prints the times and the ratios (target: at most 1.5). The two
# sides take turns, a few rounds each, so that a busy machine slows both alike.
set -euo pipefail
build=${1:-build}
prog="$build/bench/bench_catalogue"
[ -x "$prog" ] || { echo "missing $prog (build first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$prog" generate "$work" 100000
db="$work/products.db"
rounds=4
passes=5
ids="1,2,3,4,5"

declare -A sql
sql[genres]="SELECT j_product_genre.id, j_product_genre.name FROM j_product_genre INNER JOIN j_product ON j_product.id = j_product_genre.product_id AND j_product.media_id IN ($ids) GROUP BY j_product_genre.name;"
sql[dates]="SELECT id, release_date FROM j_product WHERE release_date IS NOT NULL AND media_id IN ($ids) GROUP BY release_date;"
sql[languages]="SELECT id, language FROM j_product WHERE language IS NOT NULL AND media_id IN ($ids) GROUP BY language;"
sql[page]="SELECT * FROM j_product WHERE type IN ('movie','tv') AND media_id IN ($ids) ORDER BY id DESC LIMIT 500 OFFSET 1000; SELECT count(*) FROM j_product WHERE type IN ('movie','tv') AND media_id IN ($ids);"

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

: > "$work/ours.txt"
: > "$work/theirs.txt"
for _ in $(seq $passes); do
  "$prog" run "$work" "$rounds" >> "$work/ours.txt"
  for name in genres dates languages page; do
    n=1
    [ "$name" = page ] && n=2
    echo "$name $(shell_best "${sql[$name]}" "$n")" >> "$work/theirs.txt"
  done
done
for name in genres dates languages page; do
  best() { awk -v k="$name" '$1 == k && (b == "" || $2 < b) { b = $2 } END { print b }' "$1"; }
  python3 - "$name" "$(best "$work/ours.txt")" "$(best "$work/theirs.txt")" <<'PY'
import sys
name, o, s = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
print(f"{name:10s} ours {o * 1000:8.2f} ms  sqlite3 {s * 1000:8.2f} ms  ratio {o / s:.2f} (target <= 1.5)")
PY
done
