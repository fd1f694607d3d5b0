#!/usr/bin/env python3
"""Holds many slow connections open against a server on loopback and times a household
client beside them.

  flood_clients.py PORT CONNECTIONS ADDRESSES SECONDS SERVER_PID TOKEN SLOW_PATH

CONNECTIONS sockets from ADDRESSES source addresses (127.0.2.1 on), a quarter each: silent,
sending a header a byte at a time, sending a body a byte at a time, and asking for SLOW_PATH
with a small receive buffer and never reading. A closed one is opened again. Meanwhile, from
127.0.0.2, a signed-in GET /api/user on a fresh connection every 200 ms; after SECONDS it
prints one line: open flood connections, household answers and their latency (min, median,
p99, max in ms), failures, and the server's RSS growth per flood connection."""
import os
import resource
import selectors
import socket
import statistics
import sys
import time

port, total, addresses, seconds = (int(a) for a in sys.argv[1:5])
server_pid, token, slow_path = int(sys.argv[5]), sys.argv[6], sys.argv[7]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
if total + 64 > hard:
    sys.exit(f"the descriptor limit ({hard}) is below {total + 64}")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


sel = selectors.DefaultSelector()
KINDS = ("silent", "header", "body", "reader")
conns = {}  # fd -> [sock, kind, source, pending bytes]


def open_one(i):
    kind = KINDS[i % 4]
    source = f"127.0.2.{i % addresses + 1}"
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if kind == "reader":
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.bind((source, 0))
    s.setblocking(False)
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    except OSError:
        s.close()
        return False
    host = f"Host: 127.0.0.1:{port}\r\n"
    pending = {
        "silent": b"",
        "header": f"GET / HTTP/1.1\r\n{host}X-Slow: {'h' * 2000}\r\n\r\n".encode(),
        "body": (f"POST /api/action/login HTTP/1.1\r\n{host}Content-Length: 4000\r\n\r\n").encode(),
        "reader": f"GET {slow_path} HTTP/1.1\r\n{host}Cookie: auth={token}\r\n\r\n".encode(),
    }[kind]
    conns[s.fileno()] = [s, kind, i, pending, True]
    sel.register(s, selectors.EVENT_READ, s.fileno())
    return True


rss_idle = rss_kib(server_pid)
for i in range(total):
    open_one(i)

lat = []
failures = 0
began = time.monotonic()
next_household = began + 5  # the flood settles first
next_trickle = began
reopened = 0
while time.monotonic() - began < seconds:
    now = time.monotonic()
    for key, _ in sel.select(timeout=0.05):
        fd = key.data
        c = conns.get(fd)
        if not c:
            continue
        try:
            data = c[0].recv(1 << 16) if c[1] != "reader" else c[0].recv(1, socket.MSG_PEEK)
        except BlockingIOError:
            continue
        except OSError:
            data = b""
        if c[1] == "reader" and data:
            sel.unregister(c[0])  # leaves its answer unread from now on
            continue
        if not data:
            try:
                sel.unregister(c[0])
            except (KeyError, ValueError):
                pass
            c[0].close()
            del conns[fd]
            reopened += 1
            open_one(c[2])
    if now >= next_trickle:
        # One byte on every trickling connection each second; the first bytes of the
        # header and body kinds go at once.
        next_trickle = now + 1.0
        for c in list(conns.values()):
            s, kind, _, pending, first = c
            if not pending:
                continue
            n = len(pending) if kind == "reader" else (60 if first else 1)
            try:
                sent = s.send(pending[:n])
                c[3] = pending[sent:]
                c[4] = False
            except (BlockingIOError, OSError):
                pass
    if now >= next_household:
        next_household = now + 0.2
        t0 = time.perf_counter()
        try:
            h = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            h.settimeout(5)
            h.bind(("127.0.0.2", 0))
            h.connect(("127.0.0.1", port))
            h.sendall(f"GET /api/user HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: auth={token}\r\nConnection: close\r\n\r\n".encode())
            got = b""
            while True:
                part = h.recv(65536)
                if not part:
                    break
                got += part
            h.close()
            if got.startswith(b"HTTP/1.1 200"):
                lat.append((time.perf_counter() - t0) * 1000)
            else:
                failures += 1
        except OSError:
            failures += 1

rss_after = rss_kib(server_pid)
lat.sort()
if not lat:
    print(f"open {len(conns)} household 0 answered, {failures} failures")
    sys.exit(1)
p99 = lat[min(len(lat) - 1, int(len(lat) * 0.99))]
print(f"open {len(conns)} reopened {reopened} household {len(lat)} answered "
      f"min {lat[0]:.1f} median {statistics.median(lat):.1f} p99 {p99:.1f} max {lat[-1]:.1f} ms, "
      f"{failures} failures, server RSS +{(rss_after - rss_idle) / max(1, len(conns)):.2f} KiB "
      f"per open connection, {rss_after / 1024:.0f} MiB in all")
