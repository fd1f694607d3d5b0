#!/usr/bin/env bash
# Indexing a generated movie library of 2,000 files with NFO files (20 folders of 100), then
# re-indexing it unchanged, each against the best of five bare `find` runs over the same
# tree. Targets: the first run is dominated by its writes (entries and copied posters); the
# unchanged re-run within 3x of find.
set -euo pipefail
build=${1:-build}
prog="$build/bench/bench_index"
[ -x "$prog" ] || { echo "missing $prog (build first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/library"
python3 - "$root" <<'PY'
import os, sys
root = sys.argv[1]
os.makedirs(root)
poster = os.path.join(root, "poster.jpg")
with open(poster, "wb") as f:
    f.write(b"\xff\xd8" + b"x" * 20000 + b"\xff\xd9")
for d in range(20):
    folder = os.path.join(root, f"Folder {d:02d}")
    os.makedirs(folder)
    for m in range(100):
        base = os.path.join(folder, f"Movie.{d:02d}{m:02d}.2019.1080p")
        open(base + ".mkv", "w").close()
        with open(base + ".nfo", "w") as f:
            f.write(f"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<movie><title>Movie {d}{m}</title>"
                    f"<plot>A plot.</plot><tmdbid>0</tmdbid><rating>7.5</rating><genre>Drama</genre>"
                    f"<genre>Crime</genre><premiered>2019-05-01</premiered>"
                    f"<art><poster>{poster}</poster></art></movie>\n")
PY

best_find=1000
for _ in 1 2 3 4 5; do
  t0=$(date +%s.%N)
  find "$root" > /dev/null
  t1=$(date +%s.%N)
  best_find=$(python3 -c "print(min($best_find, $t1 - $t0))")
done
# The per-file log lines go to standard error.
read -r first again count < <("$prog" "$root" "$work" 2>/dev/null)
python3 - "$best_find" "$first" "$again" "$count" <<'PY'
import sys
f, a, b, n = float(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])
print(f"entries {n}: find {f * 1000:.1f} ms; first run {a:.3f} s ({a / n * 1e6:.0f} us an entry, {a / f:.0f}x find); "
      f"unchanged re-run {b * 1000:.1f} ms, ratio {b / f:.2f} (target <= 3)")
PY
