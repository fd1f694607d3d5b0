#!/usr/bin/env bash
# Start to listening: from exec of the real server to its first accepted connection, on a
# later start (both databases present), against one `ffmpeg -version` on the same machine
# (spawn to exit). Medians of BENCH_ROUNDS rounds each.                target <= 1.5
# Loopback only; every round ends its server.
set -euo pipefail
build=${1:-build}
exe="$build/mediaserver"
[ -x "$exe" ] || { echo "missing $exe (build first)" >&2; exit 1; }
for t in ffmpeg python3 curl; do command -v "$t" >/dev/null || { echo "missing $t (run scripts/setup)" >&2; exit 1; }; done
rounds=${BENCH_ROUNDS:-15}

. "$(dirname "$0")/servers.bash"

# The first start makes both databases and the first-run data; the measured ones are later.
start_mediaserver "$exe"
stop_server

python3 - "$exe" "$work" "$rounds" <<'PY'
import os, socket, statistics, subprocess, sys, time

exe, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])

def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p

def start_to_listening():
    port = free_port()
    t0 = time.perf_counter()
    p = subprocess.Popen([exe, "--addr", "127.0.0.1", "--port", str(port), "--store", work + "/store",
                          "--tmp", work + "/tmp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = t0 + 30
        while True:
            c = socket.socket()
            try:
                c.connect(("127.0.0.1", port))
                return time.perf_counter() - t0
            except OSError:
                if p.poll() is not None or time.perf_counter() > deadline:
                    raise SystemExit("the server did not start")
                time.sleep(0.001)
            finally:
                c.close()
    finally:
        p.kill()
        p.wait()

def ffmpeg_version():
    t0 = time.perf_counter()
    subprocess.run(["ffmpeg", "-version"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t0

starts, probes = [], []
for _ in range(rounds):  # interleaved, so both see the same machine
    starts.append(start_to_listening())
    probes.append(ffmpeg_version())
s, f = statistics.median(starts), statistics.median(probes)
print(f"start to listening   {s * 1000:7.1f} ms (median of {rounds})")
print(f"ffmpeg -version      {f * 1000:7.1f} ms (median of {rounds})")
print(f"ratio                {s / f:7.2f}   (target <= 1.5)")
PY
