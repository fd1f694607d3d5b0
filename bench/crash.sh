#!/usr/bin/env bash
# Crash-consistency rounds against the real server: each round starts it on one store and
# temporary folder kept across rounds, drives concurrent work (index runs with covers being
# downloaded, play lists, libraries, live sources and their imports, transcoding sessions),
# kills it with SIGKILL at a random moment and checks what the next start finds: nothing
# acknowledged lost, nothing half-written visible, no leftovers of the killed process.
#
#   bench/crash.sh [--rounds N] [--seed S] [build]     (100 rounds by default)
#
# The short form, cheap enough for CI: bench/crash.sh --rounds 4 build
# Prints the rounds survived and the operations acknowledged and checked; exits 1 naming
# the first broken check (the driver, bench/crash.py, says what each check is).
set -euo pipefail
rounds=100
seed=
build=build
while [ $# -gt 0 ]; do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --rounds=*) rounds=${1#*=}; shift ;;
    --seed) seed=$2; shift 2 ;;
    --seed=*) seed=${1#*=}; shift ;;
    -*) echo "usage: $0 [--rounds N] [--seed S] [build]" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
server="$build/mediaserver"
[ -x "$server" ] || { echo "missing $server (build first)" >&2; exit 1; }
server=$(cd "$(dirname "$server")" && pwd)/mediaserver
here=$(cd "$(dirname "$0")" && pwd)
source "$here/servers.bash"

# The fixtures: one tiny video linked under many names, one longer clip to transcode (MPEG-4
# and MP3, so that the server encodes both), the picture the stand-in TMDB serves, and two
# playlists told apart by their channel counts.
ff="ffmpeg -nostdin -hide_banner -loglevel error -y"
mkdir -p "$work/fx" "$work/media/movies" "$work/media/shows" "$work/media/clips" "$work/libs"
$ff -f lavfi -i testsrc2=size=160x120:rate=10:duration=2 -c:v mpeg4 "$work/fx/tiny.mkv"
$ff -f lavfi -i testsrc2=size=320x240:rate=25:duration=30 -f lavfi -i sine=duration=30 \
  -c:v mpeg4 -q:v 5 -c:a libmp3lame "$work/media/clips/clip.mkv"
$ff -f lavfi -i testsrc2=size=480x270 -frames:v 1 -q:v 3 "$work/fx/cover.jpg"
python3 - "$work" <<'PY'
import os, sys
work = sys.argv[1]
for i in range(24):
    os.link(f"{work}/fx/tiny.mkv", f"{work}/media/movies/Film {i:02d} (2001).mkv")
for s in range(3):
    for n in (1, 2):
        folder = f"{work}/media/shows/Show {s}/Season {n}"
        os.makedirs(folder)
        for e in range(1, 4):
            os.link(f"{work}/fx/tiny.mkv", f"{folder}/S{n:02d}E{e:02d}.mkv")
for name, count in (("a", 3000), ("b", 12000)):
    with open(f"{work}/fx/{name}.m3u", "w", encoding="utf-8") as f:
        f.write("#EXTM3U\n")
        for i in range(count):
            f.write(f'#EXTINF:-1 tvg-id="{name}{i}" tvg-logo="http://logo.example/{i}.png" group-title="组{i % 7}",'
                    f"频道 {name} {i}\nhttp://stream.example/{name}/{i}.m3u8\n")
PY

# The stand-in TMDB: slow enough that covers are being written when the server is killed.
python3 "$here/fake_tmdb.py" --delay 0.02 --image-delay 0.05 --image-split 0.2 "$work/fx/cover.jpg" \
  >"$work/tmdb.port" 2>"$work/tmdb.err" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/tmdb.port" ] && break; sleep 0.05; done
tmdb_port=$(head -n1 "$work/tmdb.port")

status=0
python3 "$here/crash.py" --server "$server" --work "$work" --tmdb-port "$tmdb_port" --rounds "$rounds" \
  ${seed:+--seed "$seed"} || status=$?
if [ "$status" -ne 0 ]; then
  # The scratch folder goes with the script; what tells the story is kept.
  kept=$(mktemp -d "${TMPDIR:-/tmp}/crash-kept.XXXXXX")
  cp -a "$work/store" "$work/server.out" "$work/server.err" "$kept/" 2>/dev/null || true
  cp -a "$work/tmp/logs" "$kept/" 2>/dev/null || true
  echo "store, logs and server output kept in $kept" >&2
fi
exit "$status"
