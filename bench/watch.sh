#!/usr/bin/env bash
# Folder events into catalogue calls: 1,000 videos copied into a watched movie library,
# against the same copy into an unwatched folder; prints events per second and the ratio.
set -euo pipefail
build=${1:-build}
prog="$build/bench/bench_watch"
[ -x "$prog" ] || { echo "missing $prog (build first)" >&2; exit 1; }
read -r copy watched files < <("$prog" 1000 5)
python3 - "$copy" "$watched" "$files" <<'PY'
import sys
c, w, n = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
print(f"{n} files: copy alone {c:.3f} s, copy into a watched library until the last lookup {w:.3f} s, "
      f"{n / w:.0f} events/s, ratio {w / c:.2f}")
PY
