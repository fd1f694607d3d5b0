#!/usr/bin/env bash
# Indexing a generated movie library of 10,000 folders, each with one film and its NFO file
# (and a small local poster named by it), then re-indexing it unchanged. The reference is
# what any indexer must do at least: `find` over the tree plus an XML parse of every NFO
# file in python, the best of three. Goals: the first run within 5x of the reference, the
# unchanged run within 2x.
#   bench/index.sh [build folder] [folders]
set -euo pipefail
build=${1:-build}
folders=${2:-10000}
prog="$build/bench/bench_index"
[ -x "$prog" ] || { echo "missing $prog (build first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/library"
python3 - "$root" "$folders" <<'PY'
import os, sys
root, n = sys.argv[1], int(sys.argv[2])
os.makedirs(root)
poster = os.path.join(os.path.dirname(root), "poster.jpg")
with open(poster, "wb") as f:
    f.write(b"\xff\xd8\xff\xe0" + b"x" * 2000 + b"\xff\xd9")
for i in range(n):
    folder = os.path.join(root, f"Movie {i:05d} (2019)")
    os.makedirs(folder)
    base = os.path.join(folder, f"Movie.{i:05d}.2019.1080p")
    open(base + ".mkv", "w").close()
    with open(base + ".nfo", "w") as f:
        f.write(f"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<movie><title>Movie {i}</title>"
                f"<plot>A plot.</plot><tmdbid>0</tmdbid><rating>7.5</rating><genre>Drama</genre>"
                f"<genre>Crime</genre><premiered>2019-05-01</premiered>"
                f"<art><poster>{poster}</poster></art></movie>\n")
PY

# The reference: find, then every NFO file parsed.
reference=$(python3 - "$root" <<'PY'
import os, resource, subprocess, sys, time
import xml.etree.ElementTree as ET
root = sys.argv[1]
def cpu():
    s, c = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)
    return s.ru_utime + s.ru_stime + c.ru_utime + c.ru_stime
best = best_cpu = 1e9
for _ in range(3):
    t0, c0 = time.monotonic(), cpu()
    out = subprocess.run(["find", root], capture_output=True, text=True, check=True).stdout
    titles = 0
    for path in out.splitlines():
        if path.endswith(".nfo"):
            titles += ET.parse(path).getroot().find("title") is not None
    best = min(best, time.monotonic() - t0)
    best_cpu = min(best_cpu, cpu() - c0)
print(f"{best:.6f} {best_cpu:.6f} {titles}")
PY
)
read -r ref ref_cpu parsed <<<"$reference"

# The per-file log lines go to standard error.
read -r wall1 cpu1 wall2 cpu2 count < <("$prog" "$root" "$work/index" 2>/dev/null)
python3 - "$ref" "$ref_cpu" "$parsed" "$wall1" "$cpu1" "$wall2" "$cpu2" "$count" <<'PY'
import sys
ref, ref_cpu = float(sys.argv[1]), float(sys.argv[2]); parsed = int(sys.argv[3])
w1, c1, w2, c2 = map(float, sys.argv[4:8])
n = int(sys.argv[8])
print(f"entries {n} ({parsed} NFO files): find plus the parse {ref:.3f} s wall, {ref_cpu:.3f} s processor")
print(f"first run: {w1:.3f} s wall ({w1 / n * 1e6:.0f} us an entry), ratio {w1 / ref:.2f}; "
      f"{c1:.3f} s processor, ratio {c1 / ref_cpu:.2f} (goal <= 5)")
print(f"unchanged run: {w2:.3f} s wall, ratio {w2 / ref:.2f}; {c2:.3f} s processor, ratio {c2 / ref_cpu:.2f} (goal <= 2)")
PY
