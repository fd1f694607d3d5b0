#!/usr/bin/env bash
# A soak of the real server on loopback: for the whole time, all at once,
#   - 64 connections of API load (wrk, signed in: the account, the library lists, searches,
#     the filters, a folder listing, the index state),
#   - 20 clients reading library files through /mediaserver/... with random single and
#     multiple byte ranges and whole reads, every answer checked byte for byte,
#   - 2 transcoding sessions at a time, one after the other, that play (playlist, then
#     segments in order), seek several times (now and then giving up a segment request
#     first, as a scrubbing player does), play on until they have caught up with ffmpeg and
#     waited for it, and close; every segment must be whole MPEG-TS,
#   - one index run over a movie and a TV library against the stand-in TMDB
#     (bench/fake_tmdb.py), started through the API and polled until it ends.
# It prints what was served, the errors (any unexpected status, envelope error, short or
# wrong body, connection error), p50/p99 of the API load and of the range requests, the
# server's resident memory before, right after and after a short idle, and which ffmpeg
# children of the server still run after the sessions closed. Exit status 1 on any error or
# leftover child.
#
#   bench/soak.sh [--time SECONDS] [--short] [build]
#
# --time is the length of the load (default 60). --short is the form for CI on two cores:
# tiny clips and libraries, 6 s of load unless --time says otherwise.
# Loopback only; the machine may be shared, so figures are noisy.
set -euo pipefail
seconds=
short=0
build=build
while [ $# -gt 0 ]; do
  case "$1" in
    --time) seconds=$2; shift 2 ;;
    --short) short=1; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) build=$1; shift ;;
  esac
done
[ -n "$seconds" ] || { [ "$short" = 1 ] && seconds=6 || seconds=60; }
exe="$build/mediaserver"
[ -x "$exe" ] || { echo "missing $exe (build first)" >&2; exit 1; }
for t in wrk curl jq ffmpeg ffprobe python3; do
  command -v "$t" >/dev/null || { echo "missing $t (run scripts/setup)" >&2; exit 1; }
done
here=$(cd "$(dirname "$0")" && pwd)
t_start=$(date +%s.%N)

. "$here/servers.bash"
# The server's children go before the server: killed with it they would run on, orphaned.
# So do those of a server that ended on its own: they name the scratch folder.
end_children() {
  local p
  if [ -n "${server_pid:-}" ]; then
    for p in $(awk -v pp="$server_pid" '$4 == pp { print $1 }' /proc/[0-9]*/stat 2>/dev/null); do
      kill -9 "$p" 2>/dev/null || true
    done
  fi
  for p in $(pgrep -f -- "$work/" || true); do
    [[ " ${pids[*]} " == *" $p "* ]] || kill -9 "$p" 2>/dev/null || true  # the script's own go in cleanup
  done
}
trap 'end_children; cleanup' EXIT

# The fixture. Every library file is a real clip with bytes of its own appended, so that an
# answer from the wrong file or the wrong place never matches.
media="$work/media"
movies="$media/movies"
tvs="$media/tv"
mkdir -p "$movies/Collection A" "$movies/extras" "$tvs"
ff="ffmpeg -nostdin -hide_banner -loglevel error -y"
if [ "$short" = 1 ]; then
  n_movies=6; shows=2; seasons=1; episodes=3
  clip_size=160x90; clip_fps=10; clip_len=24; loops=0; blob_mb=(2 6)
else
  n_movies=24; shows=3; seasons=2; episodes=5
  clip_size=640x360; clip_fps=25; clip_len=30; loops=19; blob_mb=(8 48)
fi
$ff -f lavfi -i testsrc2=size=160x90:rate=10:duration=1 -c:v mpeg4 -q:v 8 "$work/base.mp4"
$ff -f lavfi -i color=c=navy:s=300x450 -frames:v 1 "$work/poster.jpg"
# The transcoding clips: one the server encodes (MPEG-4 and MP3 to libx264 and AAC, with a
# subtitle stream that each start cuts out), one it copies (H.264 and AAC, a key frame every 3 s). The long form loops a 30 s clip into ten
# minutes, so that runs are still going when a seek or a close kills them.
printf '1\n00:00:01,000 --> 00:00:04,000\n字幕 one\n\n2\n00:00:10,000 --> 00:00:14,000\ntwo\n' >"$work/in.srt"
$ff -f lavfi -i "testsrc2=size=$clip_size:rate=$clip_fps:duration=$clip_len" -f lavfi -i "sine=duration=$clip_len" \
  -i "$work/in.srt" -map 0 -map 1 -map 2 -c:v mpeg4 -q:v 6 -c:a libmp3lame -b:a 64k -c:s srt "$work/enc.mkv"
$ff -f lavfi -i "testsrc2=size=$clip_size:rate=$clip_fps:duration=$clip_len" -f lavfi -i "sine=duration=$clip_len" \
  -c:v libx264 -preset ultrafast -g $((clip_fps * 3)) -keyint_min $((clip_fps * 3)) -sc_threshold 0 -c:a aac -b:a 64k "$work/copy.mp4"
$ff -stream_loop "$loops" -i "$work/enc.mkv" -map 0 -c copy "$movies/Soak.Encode.2011.mkv"
$ff -stream_loop "$loops" -i "$work/copy.mp4" -c copy "$movies/Soak.Copy.2012.mp4"
python3 - "$work/base.mp4" "$movies" "$tvs" "$n_movies" "$shows" "$seasons" "$episodes" "${blob_mb[@]}" <<'PY'
import os, random, sys
base = open(sys.argv[1], "rb").read()
movies, tvs = sys.argv[2], sys.argv[3]
n_movies, shows, seasons, episodes = map(int, sys.argv[4:8])
blobs = [int(x) for x in sys.argv[8:]]
rng = random.Random(11)
def clip(path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(base + rng.randbytes(rng.randrange(16 << 10, 96 << 10)))
names = ["Soak.Film.{:02d}.{}.mp4", "Soak Picture {:02d} ({}).mkv", "影片 {:02d}.{}.mp4"]
for i in range(n_movies):
    name = names[i % len(names)].format(i, 1990 + i)
    clip(os.path.join(movies, "Collection A" if i % 4 == 3 else "", name))
for s in range(shows):
    show = ["Soak Show Alpha", "剧集 乙", "Soak.Show.Gamma"][s % 3]
    for n in range(1, seasons + 1):
        for e in range(1, episodes + 1):
            clip(os.path.join(tvs, show, f"Season {n}", f"S{n:02d}E{e:02d}.mp4"))
for i, mb in enumerate(blobs):
    with open(os.path.join(movies, "extras", f"blob {i}.bin"), "wb") as f:
        f.write(rng.randbytes(mb << 20))
PY

# The stand-in TMDB: its answers wait a little, so that the index run overlaps the load.
delay=$(python3 -c "print(min(0.2, $seconds / 400))")
python3 "$here/fake_tmdb.py" --delay "$delay" --image-delay "$delay" "$work/poster.jpg" >"$work/tmdb.port" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/tmdb.port" ] && break; sleep 0.05; done
tmdb_port=$(head -1 "$work/tmdb.port")
export MEDIA_TMDB_AUTHORIZATION=x MEDIA_TMDB_API_BASE=http://127.0.0.1:$tmdb_port/3 \
  MEDIA_TMDB_IMAGE_BASE=http://127.0.0.1:$tmdb_port/img
start_mediaserver "$exe"
token=$(sign_in)
t_ready=$(date +%s.%N)
echo "fixture and server ready in $(python3 -c "print(f'{$t_ready - $t_start:.1f}')") s"

status=0
python3 "$here/soak_clients.py" drive --port "$port" --token "$token" --server-pid "$server_pid" \
  --seconds "$seconds" --work "$work" --movies "$movies" --tvs "$tvs" \
  --expect-movies "$((n_movies + 2))" --expect-shows "$shows" --expect-seasons "$((shows * seasons))" \
  --expect-episodes "$((shows * seasons * episodes))" || status=$?
if [ -s "$work/server.out" ] || grep -qv '^20[0-9/]* [0-9:]* INFO ' "$work/server.err"; then
  echo "server output:"
  tail -n 20 "$work/server.out" "$work/server.err" | sed 's/^/  /'
fi
echo "soak took $(python3 -c "import time; print(f'{time.time() - $t_start:.1f}')") s in all"
exit "$status"
