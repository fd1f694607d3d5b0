#!/usr/bin/env bash
# HLS transcoding from the running server against the same ffmpeg command run alone:
#   - from POST /api/transcodes until the first segment is complete (1.ts appears),
#   - from a seek (POST /api/transcodes/<uid>) until the seek's segment is complete,
#   - the answer of each, which waits six seconds on purpose, beyond those six seconds,
#   - the CPU time of 4 sessions at once against 4 ffmpeg commands at once.
# Target: ratio at most 1.2 for the times to a segment.
set -euo pipefail
build=${1:-build}
server="$build/mediaserver"
[ -x "$server" ] || { echo "missing $server (build first)" >&2; exit 1; }
source "$(dirname "$0")/servers.bash"

ff="ffmpeg -nostdin -hide_banner -loglevel error -y"
mkdir -p "$work/lib"
# Two minutes of 1280x720 MPEG-4 and MP3: the server encodes both (libx264, aac).
$ff -f lavfi -i testsrc2=size=1280x720:rate=25:duration=120 -f lavfi -i sine=duration=120 \
  -c:v mpeg4 -q:v 4 -c:a libmp3lame "$work/lib/m.mkv"
# 20 s of the same for the sessions run at once.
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

# The server: POST in the background, the folder watched from here.
def server_start(mediapath):
    before = set(os.listdir(tmp)) if os.path.isdir(tmp) else set()
    answer = {}
    t0 = time.monotonic()
    th = threading.Thread(target=lambda: answer.update(call("POST", "/api/transcodes", {"mediapath": mediapath}),
                                                       at=time.monotonic()))
    th.start()
    uid = new_folder(before)
    t1 = wait_file(os.path.join(tmp, uid, "1.ts"))
    th.join()
    assert answer.get("success"), answer
    return uid, t1 - t0, answer["at"] - t0

def server_seek(uid, seconds, segment):
    path = os.path.join(tmp, uid, f"{segment + 1}.ts")
    assert not os.path.exists(path), "seek to a place the first run already wrote"
    answer = {}
    t0 = time.monotonic()
    th = threading.Thread(target=lambda: answer.update(call("POST", f"/api/transcodes/{uid}", {"startTimeTicks": seconds}),
                                                       at=time.monotonic()))
    th.start()
    t1 = wait_file(path)
    th.join()
    assert answer.get("success"), answer
    return t1 - t0, answer["at"] - t0

# ffmpeg alone: the command line the server logged, into a folder of its own.
def alone(cmd, uid, segment):
    out = os.path.join(work, "alone")
    subprocess.run(["rm", "-rf", out], check=True)
    os.makedirs(out)
    argv = cmd.replace(os.path.join(tmp, uid), out).split(" ")
    t0 = time.monotonic()
    p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t1 = wait_file(os.path.join(out, f"{segment + 1}.ts"))
    p.kill()
    p.wait()
    return t1 - t0

def median(xs):
    xs = sorted(xs)
    return xs[len(xs) // 2]

starts, seeks, refs_start, refs_seek, answers, seek_answers = [], [], [], [], [], []
for _ in range(3):
    uid, first, answered = server_start("/1/m.mkv")
    starts.append(first)
    answers.append(answered)
    start_cmd = logged_commands()[-1]
    took, answered = server_seek(uid, 90, 30)
    seeks.append(took)
    seek_answers.append(answered)
    seek_cmd = logged_commands()[-1]
    call("DELETE", f"/api/transcodes/{uid}")
    # The references run with no ffmpeg of the server's beside them.
    time.sleep(1)
    refs_start.append(alone(start_cmd, uid, 0))
    refs_seek.append(alone(seek_cmd, uid, 30))

s, rs, k, rk = median(starts), median(refs_start), median(seeks), median(refs_seek)
print(f"start to first segment: server {s:.3f} s, ffmpeg alone {rs:.3f} s, ratio {s / rs:.2f} (target <= 1.2); "
      f"answer {median(answers):.3f} s ({median(answers) - 6:.3f} s beyond the 6 s watch)")
print(f"seek to its segment: server {k:.3f} s, ffmpeg alone {rk:.3f} s, ratio {k / rk:.2f} (target <= 1.2); "
      f"answer {median(seek_answers):.3f} s ({median(seek_answers) - 6:.3f} s beyond the 6 s watch)")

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
