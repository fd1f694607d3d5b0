#!/usr/bin/env bash
# The recursive listing (ReadAll) against find over the same generated tree of 100,000
# files; prints both best times and the ratio (target: at most 2).
set -euo pipefail
build=${1:-build}
prog="$build/bench/bench_readall"
[ -x "$prog" ] || { echo "missing $prog (build first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/library"
# 100 shows x 10 seasons x 100 episodes.
python3 - "$root" <<'PY'
import os, sys
root = sys.argv[1]
for s in range(100):
    for e in range(10):
        d = os.path.join(root, f"Show {s:03d}", f"Season {e:02d}")
        os.makedirs(d)
        for f in range(100):
            open(os.path.join(d, f"Show.{s:03d}.S{e:02d}E{f:03d}.mkv"), "w").close()
PY

rounds=5
best_find=1000
for _ in $(seq $rounds); do
  t0=$(date +%s.%N)
  find "$root" > /dev/null
  t1=$(date +%s.%N)
  best_find=$(python3 -c "print(min($best_find, $t1 - $t0))")
done
read -r best_ours count < <("$prog" "$root" "$rounds")
python3 - "$best_find" "$best_ours" "$count" <<'PY'
import sys
f, o, n = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
print(f"entries {n}: find {f:.3f} s, ReadAll {o:.3f} s, ratio {o / f:.2f} (target <= 2)")
PY
