#!/usr/bin/env bash
# No client can lock the others out: the real executable with its default limits, while
# three other loopback addresses hold
#   127.0.0.2: 1,100 connections that send nothing,
#   127.0.0.3: 1,100 connections that send a header byte a second,
#   127.0.0.4: 1,030 connections that pipeline requests for large answers and never read,
# a request from 127.0.0.1 is timed every second: first while the connections are opened
# once, then while each is opened again as soon as the server closes it.
#                                                                   target: each < 1 s
# Loopback only; each half of the attack runs for BENCH_SECONDS (default 15), then it stops.
set -euo pipefail
build=${1:-build}
exe="$build/mediaserver"
[ -x "$exe" ] || { echo "missing $exe (build first)" >&2; exit 1; }
for t in curl python3; do command -v "$t" >/dev/null || { echo "missing $t (run scripts/setup)" >&2; exit 1; }; done
duration=${BENCH_SECONDS:-15}

. "$(dirname "$0")/servers.bash"
start_mediaserver "$exe"
# The largest script of the client: an answer that fills a socket that is not read.
asset=$(curl -s "http://127.0.0.1:$port/assets/" | grep -o 'href="[^"]*\.js"' | sed 's/href="//; s/"$//' | while read -r f; do
  printf '%s %s\n' "$(curl -s -o /dev/null -w '%{size_download}' "http://127.0.0.1:$port/assets/$f")" "$f"
done | sort -n | tail -1 | cut -d' ' -f2)
[ -n "$asset" ] || { echo "the embedded client has no script to fetch (web client not built?)" >&2; exit 1; }

python3 - "$port" "/assets/$asset" "$duration" "$server_pid" <<'PY'
import resource, select, socket, sys, time

port, asset, duration, server_pid = int(sys.argv[1]), sys.argv[2], float(sys.argv[3]), sys.argv[4]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
groups = {"idle": ("127.0.0.2", 1100), "slow header": ("127.0.0.3", 1100), "non-reading": ("127.0.0.4", 1030)}
pipelined = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % asset).encode() * 64
ep = select.epoll()
conns = {}  # fd -> [socket, group, bytes sent, next slow byte]
count = {g: 0 for g in groups}
reopened = {g: 0 for g in groups}
GONE = select.EPOLLRDHUP | select.EPOLLHUP | select.EPOLLERR


def connect(group):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.bind((groups[group][0], 0))
    s.setblocking(False)
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    conns[s.fileno()] = [s, group, 0, 0.0]
    count[group] += 1
    # The non-reading ones are never read: only their closing is watched.
    ep.register(s.fileno(), GONE | select.EPOLLOUT | (0 if group == "non-reading" else select.EPOLLIN))


def drop(fd):
    s, group, _, _ = conns.pop(fd)
    ep.unregister(fd)
    s.close()
    count[group] -= 1
    reopened[group] += 1


reopen = False


def top_up():
    for g, (_, n) in groups.items():
        while count[g] + (0 if reopen else reopened[g]) < n:
            connect(g)


def pump(until):
    while True:
        left = until - time.monotonic()
        if left <= 0:
            return
        for fd, ev in ep.poll(min(left, 0.05)):
            if fd not in conns:
                continue
            c = conns[fd]
            s, group = c[0], c[1]
            try:
                if ev & select.EPOLLIN:
                    if not s.recv(65536):
                        drop(fd)
                        continue
                if ev & GONE:
                    drop(fd)
                    continue
                if ev & select.EPOLLOUT:
                    if group == "non-reading":
                        c[2] += s.send(pipelined[c[2]:])
                        done = c[2] >= len(pipelined)
                    elif group == "slow header":
                        s.send(b"GET / HTTP/1.1\r\n")
                        c[3] = time.monotonic() + 1
                        done = True
                    else:
                        done = True
                    if done:
                        ep.modify(fd, GONE | (0 if group == "non-reading" else select.EPOLLIN))
            except OSError:
                drop(fd)
        now = time.monotonic()
        for fd, c in list(conns.items()):
            if c[1] == "slow header" and 0 < c[3] <= now:
                try:
                    c[0].send(b"X")
                except OSError:
                    pass
                c[3] = now + 1
        top_up()


def probe():
    t0 = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=30) as c:
        c.sendall(b"GET /web/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        first = c.recv(64)
    return time.monotonic() - t0, first.startswith(b"HTTP/1.1 200")


def rss():
    for line in open("/proc/%s/status" % server_pid):
        if line.startswith("VmRSS"):
            return int(line.split()[1]) / 1024
    return 0


worst = {}
for reopen in (False, True):
    top_up()
    phase = "opened again when closed" if reopen else "opened once"
    worst[phase] = 0.0
    end = time.monotonic() + duration
    while time.monotonic() < end:
        pump(time.monotonic() + 1)
        took, ok = probe()
        worst[phase] = max(worst[phase], took)
        print("127.0.0.1 answered in %.3f s%s; the attack (%s) holds %s" % (
            took, "" if ok else " (NOT 200)", phase, ", ".join("%s %d" % (g, count[g]) for g in groups)))
    print("closed by the server so far: " + ", ".join("%s %d" % (g, reopened[g]) for g in groups))
print("server resident memory: %.0f MB" % rss())
for phase, w in worst.items():
    print("lock-out, connections %s: slowest answer to 127.0.0.1 %.3f s (target < 1 s)" % (phase, w))
PY
