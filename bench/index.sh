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

# The per-file log lines go to standard error.
read -r wall1 cpu1 wall2 cpu2 count < <("$prog" "$root" "$work" 2>/dev/null)
python3 - "$root" "$wall1" "$cpu1" "$wall2" "$cpu2" "$count" <<'PY'
import os, subprocess, sys, time
root = sys.argv[1]
w1, c1, w2, c2 = map(float, sys.argv[2:6])
n = int(sys.argv[6])
fw = fc = 1e9
for _ in range(5):
    t0 = time.monotonic()
    p = subprocess.Popen(["find", root], stdout=subprocess.DEVNULL)
    _, _, ru = os.wait4(p.pid, 0)
    fw = min(fw, time.monotonic() - t0)
    fc = min(fc, ru.ru_utime + ru.ru_stime)
print(f"entries {n}: find {fw * 1000:.1f} ms wall, {fc * 1000:.1f} ms processor")
print(f"first run: {w1:.3f} s wall ({w1 / n * 1e6:.0f} us an entry), {c1:.3f} s processor: the rest is waiting for the writes")
print(f"unchanged re-run: {w2 * 1000:.1f} ms wall, ratio {w2 / fw:.2f}; {c2 * 1000:.1f} ms processor, ratio {c2 / fc:.2f} (target <= 3)")
PY
