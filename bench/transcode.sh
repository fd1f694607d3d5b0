#!/usr/bin/env bash
# HLS transcoding from the running server against the same ffmpeg command run alone, for a
# stream the server copies (H.264 with a key frame every 10 s, as x264 makes by default) and
# one it encodes with libx264 (MPEG-4), each at 720p and 1080p:
#   - from POST /api/transcodes until its answer, which comes once the first segment is
#     complete, against ffmpeg alone until that segment is complete: right after the probe
#     (POST /api/transcodes-info) that the web client makes before every start, and for a
#     file the server has not seen before (cold),
#   - the same for a far seek (POST /api/transcodes/<uid> to 90 s),
# each as min/median/max of three rounds;
#   - the CPU time of 4 sessions at once against 4 ffmpeg commands at once.
# Targets: copy start at most 1.5 times, libx264 start and far seek at most 1.2 times.
set -euo pipefail
build=${1:-build}
server="$build/mediaserver"
[ -x "$server" ] || { echo "missing $server (build first)" >&2; exit 1; }
source "$(dirname "$0")/servers.bash"

ff="ffmpeg -nostdin -hide_banner -loglevel error -y"
mkdir -p "$work/lib"
# Two minutes of each kind and size.
for size in 1280x720 1920x1080; do
  $ff -f lavfi -i testsrc2=size=$size:rate=25:duration=120 -f lavfi -i sine=duration=120 \
    -c:v mpeg4 -q:v 4 -c:a libmp3lame "$work/lib/enc-$size.mkv"
  $ff -f lavfi -i testsrc2=size=$size:rate=25:duration=120 -f lavfi -i sine=duration=120 \
    -c:v libx264 -preset veryfast -g 250 -pix_fmt yuv420p -c:a aac "$work/lib/copy-$size.mp4"
done
# 20 s of 720p MPEG-4 for the sessions run at once.
$ff -f lavfi -i testsrc2=size=1280x720:rate=25:duration=20 -f lavfi -i sine=duration=20 \
  -c:v mpeg4 -q:v 4 -c:a libmp3lame "$work/lib/c1.mkv"
for i in 2 3 4; do cp "$work/lib/c1.mkv" "$work/lib/c$i.mkv"; done

start_mediaserver "$server"
stop_server
sqlite3 "$work/store/db/db.db" \
  "INSERT INTO j_media(id, uid, name, type, path, created_at, updated_at) VALUES (1, 'bench', 'bench', 'movie', '$work/lib', datetime('now'), datetime('now'));
   INSERT INTO j_media_user(media_id, user_id) SELECT 1, id FROM j_user WHERE name = 'admin';"
start_mediaserver "$server"
token=$(sign_in)

python3 - "$port" "$token" "$work" "$server_pid" <<'PY'
import json, os, subprocess, sys, threading, time, urllib.request

port, token, work, server_pid = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
base = f"http://127.0.0.1:{port}"
tmp = os.path.join(work, "tmp", "transcodes")
clk = os.sysconf("SC_CLK_TCK")

def call(method, route, body=None):
    req = urllib.request.Request(base + route, method=method, data=None if body is None else json.dumps(body).encode(),
                                 headers={"Cookie": f"auth={token}", "Content-Type": "application/json"})
    with urllib.request.urlopen(req, timeout=120) as r:
        return json.loads(r.read())

def wait_file(path, limit=120):
    end = time.monotonic() + limit
    while not os.path.exists(path):
        if time.monotonic() > end:
            sys.exit(f"{path} did not appear")
        time.sleep(0.005)
    return time.monotonic()

def logged_commands():
    # The command lines of the system log, in order.
    out = []
    for name in ("logs/sys.log",):
        p = os.path.join(work, "tmp", name)
        if os.path.exists(p):
            for line in open(p, encoding="utf-8", errors="replace"):
                try:
                    msg = json.loads(line).get("msg", "")
                except ValueError:
                    continue
                if " -f hls " in msg:
                    out.append(msg)
    if not out:
        for line in open(os.path.join(work, "server.err"), encoding="utf-8", errors="replace"):
            if " -f hls " in line and line.startswith("{"):
                out.append(json.loads(line)["msg"])
    return out

def new_folder(before):
    while True:
        now = set(os.listdir(tmp)) if os.path.isdir(tmp) else set()
        fresh = now - before
        if fresh:
            return fresh.pop()
        time.sleep(0.005)

def first_segment(cmd):
    argv = cmd.split(" ")
    return int(argv[argv.index("-start_number") + 1])

# The server: the time of the answer, which comes once the first segment is complete.
def server_start(mediapath):
    before = len(logged_commands())
    t0 = time.monotonic()
    answer = call("POST", "/api/transcodes", {"mediapath": mediapath})
    took = time.monotonic() - t0
    assert answer.get("success"), answer
    uid = answer["data"]["uid"]
    cmds = logged_commands()
    assert len(cmds) > before
    # After 6 s without a segment the answer comes all the same: the time is then the segment's.
    seg = os.path.join(tmp, uid, f"{first_segment(cmds[-1])}.ts")
    if not os.path.exists(seg):
        took = wait_file(seg) - t0
    return uid, took, cmds[-1]

def server_seek(uid, seconds):
    t0 = time.monotonic()
    answer = call("POST", f"/api/transcodes/{uid}", {"startTimeTicks": seconds})
    took = time.monotonic() - t0
    assert answer.get("success"), answer
    cmd = logged_commands()[-1]
    seg = os.path.join(tmp, uid, f"{first_segment(cmd)}.ts")
    if not os.path.exists(seg):
        took = wait_file(seg) - t0
    return took, cmd

# ffmpeg alone: the command line the server logged, into a folder of its own, until its
# first segment is complete (renamed into place).
def alone(cmd, uid):
    out = os.path.join(work, "alone")
    subprocess.run(["rm", "-rf", out], check=True)
    os.makedirs(out)
    argv = cmd.replace(os.path.join(tmp, uid), out).split(" ")
    t0 = time.monotonic()
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t1 = wait_file(os.path.join(out, f"{first_segment(cmd)}.ts"))
    p.kill()
    p.wait()
    return t1 - t0

def median(xs):
    xs = sorted(xs)
    return xs[len(xs) // 2]

def spread(xs, unit=""):
    return f"{min(xs):.3f}/{median(xs):.3f}/{max(xs):.3f}{unit}"

def ratios(server, ref):
    return [s / r for s, r in zip(server, ref)]

def renew(path):
    # A new modification time: the server knows nothing of the file as it is now.
    t = time.time()
    os.utime(path, (t, t))

def probe(mediapath):
    answer = call("POST", "/api/transcodes-info", {"mediapath": mediapath})
    assert answer.get("success"), answer

# Three rounds of each: a start of a file the server has not seen (cold), a start right after
# the probe the web client makes first (as players start), and a far seek of that session;
# each against the same ffmpeg command run alone. Figures: min/median/max.
for kind, goal_start, goal_seek in (("copy", 1.5, None), ("enc", 1.2, 1.2)):
    for size in ("1280x720", "1920x1080"):
        name = f"/1/{kind}-{size}.{'mp4' if kind == 'copy' else 'mkv'}"
        path = os.path.join(work, "lib", os.path.basename(name))
        cold, warm, seeks, refs_cold, refs_warm, refs_seek = [], [], [], [], [], []
        for _ in range(3):
            renew(path)
            cold_uid, took, cold_cmd = server_start(name)
            cold.append(took)
            call("DELETE", f"/api/transcodes/{cold_uid}")
            renew(path)
            probe(name)
            uid, took, start_cmd = server_start(name)
            warm.append(took)
            took, seek_cmd = server_seek(uid, 90)
            seeks.append(took)
            call("DELETE", f"/api/transcodes/{uid}")
            # The references run with no ffmpeg of the server's beside them.
            time.sleep(1)
            refs_cold.append(alone(cold_cmd, cold_uid))
            refs_warm.append(alone(start_cmd, uid))
            refs_seek.append(alone(seek_cmd, uid))
        road = "copy" if kind == "copy" else "libx264"
        goal = lambda g: f" (target <= {g})" if g else ""
        print(f"{road} {size} start after the probe: server {spread(warm, ' s')}, ffmpeg alone {spread(refs_warm, ' s')}, "
              f"ratio {spread(ratios(warm, refs_warm))}{goal(goal_start)}")
        print(f"{road} {size} cold start (no probe before): server {spread(cold, ' s')}, ffmpeg alone "
              f"{spread(refs_cold, ' s')}, ratio {spread(ratios(cold, refs_cold))}")
        print(f"{road} {size} far seek to its segment: server {spread(seeks, ' s')}, ffmpeg alone "
              f"{spread(refs_seek, ' s')}, ratio {spread(ratios(seeks, refs_seek))}{goal(goal_seek)}", flush=True)

# CPU: four whole sessions at once; the server reaps its ffmpeg children, so their time is
# in its own children's counters.
def cpu_of(pid):
    f = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return sum(int(x) for x in f[11:15]) / clk

c0 = cpu_of(server_pid)
t0 = time.monotonic()
done = []
threads = [threading.Thread(target=lambda i=i: done.append(call("POST", "/api/transcodes", {"mediapath": f"/1/c{i}.mkv"})))
           for i in range(1, 5)]
for t in threads: t.start()
for t in threads: t.join()
uids = [d["data"]["uid"] for d in done]
cmds = logged_commands()[-4:]
for uid in uids:
    # The run has ended once ffmpeg wrote its own playlist.
    wait_file(os.path.join(tmp, uid, "tmp.m3u8"), 600)
time.sleep(0.5)
server_cpu = cpu_of(server_pid) - c0
server_wall = time.monotonic() - t0

r0 = os.times()
t0 = time.monotonic()
procs = []
for i, (uid, cmd) in enumerate(zip(uids, cmds)):
    out = os.path.join(work, f"alone{i}")
    os.makedirs(out, exist_ok=True)
    folder = next(u for u in uids if os.path.join(tmp, u) in cmd)
    procs.append(subprocess.Popen(cmd.replace(os.path.join(tmp, folder), out).split(" "), stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
for p in procs: p.wait()
r1 = os.times()
alone_cpu = (r1.children_user - r0.children_user) + (r1.children_system - r0.children_system)
alone_wall = time.monotonic() - t0
print(f"4 sessions at once: server and its ffmpeg {server_cpu:.1f} s CPU in {server_wall:.1f} s, "
      f"4 ffmpeg alone {alone_cpu:.1f} s CPU in {alone_wall:.1f} s, ratio {server_cpu / alone_cpu:.2f}")
PY
