#!/usr/bin/env bash
# Probing 100 media files through Mediainfo against running ffprobe alone on them (target:
# ratio at most 1.1), and 100 cover fills of 1920x1080 frames against libvips' own
# thumbnail with a centred crop in the same process and against the vips command
# (`vips thumbnail`, one process per frame, start-up included).
set -euo pipefail
build=${1:-build}
prog="$build/bench/bench_media"
[ -x "$prog" ] || { echo "missing $prog (build first)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ff="ffmpeg -nostdin -hide_banner -loglevel error -y"
# Four kinds of file, 25 copies of each under their own names.
$ff -f lavfi -i testsrc=size=320x240:rate=25:duration=20 -f lavfi -i sine=duration=20 \
  -c:v mpeg4 -c:a libmp3lame "$work/k1.mkv"
$ff -f lavfi -i testsrc=size=1280x720:rate=25:duration=10 -f lavfi -i sine=duration=10 \
  -c:v libx264 -preset ultrafast -c:a aac "$work/k2.mp4"
$ff -f lavfi -i testsrc=size=640x360:rate=30000/1001:duration=10 -c:v libvpx-vp9 -deadline realtime -cpu-used 8 "$work/k3.webm"
$ff -f lavfi -i testsrc=size=720x576:rate=25:duration=10 -f lavfi -i sine=duration=10 \
  -c:v mpeg2video -c:a mp2 "$work/k4.ts"
files=()
for k in k1.mkv k2.mp4 k3.webm k4.ts; do
  for i in $(seq -w 1 25); do
    cp "$work/$k" "$work/probe-$i-$k"
    files+=("$work/probe-$i-$k")
  done
done
read -r ours ref < <("$prog" probe 3 "${files[@]}")
python3 - "$ours" "$ref" <<'PY'
import sys
o, r = float(sys.argv[1]), float(sys.argv[2])
print(f"probe 100 files: Mediainfo {o:.3f} s, ffprobe alone {r:.3f} s, ratio {o / r:.3f} (target <= 1.1)")
PY

# 100 different 1920x1080 frames.
mkdir "$work/frames"
$ff -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v 100 -q:v 2 "$work/frames/f%03d.jpg"
frames=("$work"/frames/*.jpg)
read -r ours ref < <("$prog" fill 3 "${frames[@]}")
t0=$(date +%s.%N)
for f in "${frames[@]}"; do
  vips thumbnail "$f" "$work/out.jpg[Q=95]" 780 --height 1170 --crop centre
done
t1=$(date +%s.%N)
python3 - "$ours" "$ref" "$t0" "$t1" <<'PY'
import sys
o, r, t0, t1 = map(float, sys.argv[1:])
cli = t1 - t0
print(f"fill 100 covers: fill_image {o:.3f} s ({o * 10:.1f} ms each), thumbnail in process {r:.3f} s, "
      f"ratio {o / r:.2f}; vips thumbnail command {cli:.3f} s, ratio {o / cli:.2f}")
PY
