#!/usr/bin/env python3
"""The clients of bench/soak.sh (never run on its own by scripts/bench).

    soak_clients.py drive --port P --token T --server-pid PID --seconds S --work DIR ...
        sets up the libraries and indexing through the API, then runs at once for S seconds:
        wrk on the API, the range readers (a process of their own), two transcoding players
        and one index run; checks what is left afterwards and prints the report. Exit status
        1 on any error or leftover child of the server.
    soak_clients.py stream PORT TOKEN SECONDS CLIENTS FILELIST
        the range readers: FILELIST holds "<url path>\\t<file>" lines; prints one JSON line.

Every answer is checked: status, envelope, headers and body against the file on disk.
"""
import argparse
import http.client
import json
import os
import random
import re
import subprocess
import sys
import threading
import time
import urllib.parse

MAX_SAMPLES = 8
RECONNECTS = [0]
RECONNECTS_LOCK = threading.Lock()


class Tally:
    """Counts and timings of one kind of request, and samples of what went wrong."""

    def __init__(self):
        self.lock = threading.Lock()
        self.count = 0
        self.errors = 0
        self.samples = []
        self.latencies = []

    def ok(self, seconds):
        with self.lock:
            self.count += 1
            self.latencies.append(seconds)

    def bad(self, what):
        with self.lock:
            self.count += 1
            self.errors += 1
            if len(self.samples) < MAX_SAMPLES:
                self.samples.append(what)


def percentile(xs, p):
    if not xs:
        return float("nan")
    xs = sorted(xs)
    return xs[min(len(xs) - 1, int(round(p / 100 * (len(xs) - 1))))]


class Api:
    """Requests to the server on one kept-alive connection (a new one after a failure)."""

    def __init__(self, port, token, timeout=60):
        self.port, self.token, self.timeout = port, token, timeout
        self.conn = None

    def request(self, method, path, body=None, headers=None):
        h = {"Cookie": f"auth={self.token}"}
        if body is not None:
            body = json.dumps(body).encode()
            h["Content-Type"] = "application/json"
        h.update(headers or {})
        reused = self.conn is not None
        try:
            return self._send(method, path, body, h)
        except (http.client.RemoteDisconnected, BrokenPipeError, ConnectionResetError):
            # A kept-alive connection that the server closed before this request: once more
            # on a new one (counted). On a fresh connection it is the caller's error.
            self.close()
            if not reused:
                raise
            with RECONNECTS_LOCK:
                RECONNECTS[0] += 1
        return self._send(method, path, body, h)

    def _send(self, method, path, body, h):
        if self.conn is None:
            self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=self.timeout)
        self.conn.request(method, path, body=body, headers=h)
        r = self.conn.getresponse()
        data = r.read()
        if r.getheader("Connection", "").lower() == "close":
            self.close()
        return r.status, r.headers, data

    def close(self):
        if self.conn is not None:
            self.conn.close()
        self.conn = None

    def json(self, method, path, body=None):
        """The envelope's data; raises with the answer when it is no success."""
        status, _, data = self.request(method, path, body)
        if status != 200:
            raise RuntimeError(f"{method} {path}: status {status}: {data[:200]!r}")
        env = json.loads(data)
        if env.get("success") is not True:
            raise RuntimeError(f"{method} {path}: {data[:200]!r}")
        return env.get("data")


# ---------------------------------------------------------------- range readers

def expected_answer(specs, size):
    """The file answer's rules for a Range header of (start or None, end or None) pairs:
    (status, list of (start, length)); an empty list for 200 means the whole file."""
    ranges, no_overlap = [], False
    for s, e in specs:
        if s is None:
            n = min(e, size)
            if n == 0:
                no_overlap = True
                continue
            ranges.append((size - n, n))
        else:
            if s >= size:
                no_overlap = True
                continue
            last = size - 1 if e is None else min(e, size - 1)
            ranges.append((s, last - s + 1))
    if not ranges and no_overlap:
        return 416, []
    if sum(n for _, n in ranges) > size:
        return 200, []
    return (206, ranges) if ranges else (200, [])


def range_header(specs):
    return "bytes=" + ",".join(("" if s is None else str(s)) + "-" + ("" if e is None else str(e)) for s, e in specs)


def parse_multipart(body, boundary):
    """The parts of a multipart/byteranges body: (Content-Range value, bytes) in order."""
    parts = []
    delim = b"--" + boundary.encode()
    pos = body.find(delim)
    if pos != 0:
        raise ValueError("body does not begin with the boundary")
    while True:
        pos += len(delim)
        if body[pos:pos + 2] == b"--":
            if body[pos + 2:] not in (b"\r\n", b""):
                raise ValueError("bytes after the closing boundary")
            return parts
        if body[pos:pos + 2] != b"\r\n":
            raise ValueError("no line break after a boundary")
        head_end = body.find(b"\r\n\r\n", pos + 2)
        if head_end < 0:
            raise ValueError("part without the end of its header")
        fields = {}
        for line in body[pos + 2:head_end].split(b"\r\n"):
            k, _, v = line.partition(b":")
            fields[k.strip().lower().decode()] = v.strip().decode()
        cr = fields.get("content-range", "")
        m = re.fullmatch(r"bytes (\d+)-(\d+)/(\d+)", cr)
        if not m:
            raise ValueError(f"part with Content-Range {cr!r}")
        n = int(m[2]) - int(m[1]) + 1
        start = head_end + 4
        parts.append((cr, body[start:start + n]))
        pos = start + n
        if body[pos:pos + 2] != b"\r\n":
            raise ValueError("part longer than its Content-Range")
        pos += 2
        if body[pos:pos + len(delim)] != delim:
            raise ValueError("no boundary after a part")


def random_specs(rng, size):
    """A Range header as a player or a downloader sends one, or None for a whole read."""
    k = rng.random()
    if k < 0.50:
        a = rng.randrange(size)
        n = rng.choice([1, 188, 4096, 65536, 1 << 20, 4 << 20])
        return [(a, a + n - 1)]
    if k < 0.60:
        return [(max(0, size - rng.randrange(1, min(size, 2 << 20) + 1)), None)]
    if k < 0.70:
        return [(None, rng.randrange(1, min(size, 2 << 20) + 2))]
    if k < 0.85:
        cuts = sorted(rng.sample(range(size), min(size, rng.choice([4, 6]))))
        specs = []
        for i in range(0, len(cuts) - 1, 2):
            a, b = cuts[i], min(cuts[i + 1], cuts[i] + (256 << 10))
            specs.append((a, b))
        return specs
    if k < 0.97:
        return None if size <= (8 << 20) else [(0, (1 << 20) - 1)]
    return [(size + rng.randrange(0, 100), None)]  # past the end


def read_and_drop(port, token, url):
    """A whole read given up after its first bytes, as a video element does when it seeks."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        conn.request("GET", url, headers={"Cookie": f"auth={token}"})
        r = conn.getresponse()
        r.read(64 << 10)
    finally:
        conn.close()


def stream_client(port, token, deadline, files, rng, tally, dropped):
    api = Api(port, token, timeout=60)
    while time.monotonic() < deadline:
        url, path, data = files[rng.randrange(len(files))]
        size = len(data)
        if size > (1 << 20) and rng.random() < 0.03:
            try:
                read_and_drop(port, token, url)
                dropped[0] += 1
            except Exception as e:  # noqa: BLE001
                tally.bad(f"{url} given up: {type(e).__name__}: {e}")
            continue
        specs = random_specs(rng, size)
        headers = {} if specs is None else {"Range": range_header(specs)}
        t0 = time.monotonic()
        try:
            status, h, body = api.request("GET", url, headers=headers)
        except Exception as e:  # noqa: BLE001 - every failure is counted and shown
            tally.bad(f"{url} {headers}: {type(e).__name__}: {e}")
            api.close()
            continue
        took = time.monotonic() - t0
        want_status, want = expected_answer(specs or [], size)
        problem = None
        if status != want_status:
            problem = f"status {status}, expected {want_status}: {body[:120]!r}"
        elif status == 416:
            if h.get("Content-Range") != f"bytes */{size}":
                problem = f"416 with Content-Range {h.get('Content-Range')!r}"
        elif status == 200:
            if body != data:
                problem = f"whole read of {len(body)} bytes differs from the file of {size}"
        elif len(want) == 1:
            a, n = want[0]
            if h.get("Content-Range") != f"bytes {a}-{a + n - 1}/{size}":
                problem = f"Content-Range {h.get('Content-Range')!r}, expected bytes {a}-{a + n - 1}/{size}"
            elif body != data[a:a + n]:
                problem = f"range {a}+{n}: {len(body)} bytes that differ from the file"
        else:
            ctype = h.get("Content-Type", "")
            m = re.fullmatch(r"multipart/byteranges; boundary=(\S+)", ctype)
            try:
                if not m:
                    raise ValueError(f"Content-Type {ctype!r}")
                parts = parse_multipart(body, m[1])
                if len(parts) != len(want):
                    raise ValueError(f"{len(parts)} parts for {len(want)} ranges")
                for (cr, got), (a, n) in zip(parts, want):
                    if cr != f"bytes {a}-{a + n - 1}/{size}" or got != data[a:a + n]:
                        raise ValueError(f"part {cr} differs from bytes {a}+{n}")
            except ValueError as e:
                problem = f"multipart: {e}"
        if problem:
            tally.bad(f"{url} {headers.get('Range', 'whole')}: {problem}")
        else:
            tally.ok(took)


def stream_main(argv):
    port, token, seconds, clients, filelist = argv[0], argv[1], float(argv[2]), int(argv[3]), argv[4]
    files = []
    for line in open(filelist, encoding="utf-8"):
        url, path = line.rstrip("\n").split("\t")
        files.append((url, path, open(path, "rb").read()))
    tally = Tally()
    dropped = [0]
    deadline = time.monotonic() + seconds
    threads = [threading.Thread(target=stream_client,
                                args=(port, token, deadline, files, random.Random(100 + i), tally, dropped))
               for i in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(json.dumps({"count": tally.count, "errors": tally.errors, "samples": tally.samples,
                      "p50": percentile(tally.latencies, 50), "p99": percentile(tally.latencies, 99),
                      "reconnects": RECONNECTS[0], "dropped": dropped[0]}))


# ---------------------------------------------------------------- transcoding players

def ts_problem(body):
    if not body:
        return "empty segment"
    if len(body) % 188 != 0:
        return f"segment of {len(body)} bytes, not whole 188-byte packets"
    if any(body[i] != 0x47 for i in range(0, len(body), 188)):
        return "segment with a packet that does not begin with 0x47"
    return None


def abandon(port, token, url):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=0.3)
    try:
        conn.request("GET", url, headers={"Cookie": f"auth={token}"})
        conn.getresponse().read()
    except (TimeoutError, OSError, http.client.HTTPException):
        pass
    finally:
        conn.close()


def player(port, token, deadline, mediapath, subtitle, rng, tally, seg_tally, sessions):
    """Sessions one after the other until the deadline: start, play, seek and play a few
    times, close. Stops between steps once the deadline has passed, but always closes."""
    api = Api(port, token, timeout=90)
    first_session = True
    while first_session or time.monotonic() < deadline:
        t0 = time.monotonic()
        try:
            d = api.json("POST", "/api/transcodes", {"mediapath": mediapath})
        except Exception as e:  # noqa: BLE001
            tally.bad(f"start {mediapath}: {e}")
            api.close()
            first_session = False
            time.sleep(1)
            continue
        tally.ok(time.monotonic() - t0)
        uid = d["uid"]
        sessions.append(uid)
        whole, first_session = first_session, False
        try:
            if subtitle:
                # The embedded subtitle, cut out beside the start, comes first.
                subs = d.get("subtitles") or []
                if not subs or subs[0].get("name") != "默认":
                    tally.bad(f"start {mediapath}: no embedded subtitle listed: {subs}")
                else:
                    st, _, srt = api.request("GET", subs[0]["url"])
                    if st != 200 or subtitle.encode() not in srt:
                        tally.bad(f"subtitle {subs[0]['url']}: status {st}: {srt[:120]!r}")
            status, _, body = api.request("GET", d["url"])
            segments = [ln for ln in body.decode(errors="replace").splitlines() if ln and not ln.startswith("#")]
            if status != 200 or not body.startswith(b"#EXTM3U") or not segments:
                tally.bad(f"playlist {d['url']}: status {status}: {body[:120]!r}")
                segments = []

            def play(first, count, waits=None):
                """Segments in order from first: count of them, or as many as it takes to
                have waited for the run `waits` times (a segment not there yet makes the
                server wait for it, polling once a second)."""
                waited = 0
                for i in range(first, min(first + count, len(segments))):
                    if time.monotonic() >= deadline and not whole:
                        return
                    url = f"/transcodes/{uid}/{segments[i]}"
                    s0 = time.monotonic()
                    st, _, seg = api.request("GET", url)
                    took = time.monotonic() - s0
                    problem = f"status {st}" if st != 200 else ts_problem(seg)
                    if problem:
                        seg_tally.bad(f"{url}: {problem}")
                    else:
                        seg_tally.ok(took)
                    waited += took > 0.5
                    if waits is not None and waited >= waits:
                        return

            # A player's first session plays, seeks once and plays on even past the deadline
            # (whole), so that a short load has done each of them.
            play(0, 6)
            for k in range(3):
                if (time.monotonic() >= deadline and not whole) or len(segments) < 6:
                    break
                n = rng.randrange(0, len(segments) - 2)
                if not whole and rng.random() < 0.5:
                    # Scrubbing: the segment is asked for first and the request given up
                    # before the server has it, as a player does when the seek comes after.
                    # (Not in the first session: the server's wait for it holds the seek up to
                    # ten seconds, too long for the short form.)
                    abandon(port, token, f"/transcodes/{uid}/{segments[n]}")
                s0 = time.monotonic()
                try:
                    api.json("POST", f"/api/transcodes/{uid}", {"startTimeTicks": n * 3 + rng.random() * 2.9})
                    tally.ok(time.monotonic() - s0)
                except Exception as e:  # noqa: BLE001
                    tally.bad(f"seek {uid} to segment {n}: {e}")
                    continue
                # On until the player has caught up with the run and waited for it a few
                # times: the segments at the edge are the ones being written.
                play(n, 60, waits=3)
                whole = False
        except Exception as e:  # noqa: BLE001
            tally.bad(f"session {uid}: {type(e).__name__}: {e}")
            api.close()
        finally:
            s0 = time.monotonic()
            try:
                api.json("DELETE", f"/api/transcodes/{uid}")
                tally.ok(time.monotonic() - s0)
            except Exception as e:  # noqa: BLE001
                tally.bad(f"close {uid}: {e}")
                api.close()


# ---------------------------------------------------------------- the index run

def log_lines(path):
    out = []
    try:
        for line in open(path, encoding="utf-8", errors="replace"):
            try:
                out.append(json.loads(line))
            except ValueError:
                pass
    except FileNotFoundError:
        pass
    return out


def index_run(port, token, logs, tally, result):
    """One manual run, polled until it has ended: seen running and then no longer, or its
    log line written (a run can be over before the first poll)."""
    api = Api(port, token)
    t0 = time.monotonic()
    try:
        api.json("POST", "/api/medias/index", {})
    except Exception as e:  # noqa: BLE001
        tally.bad(f"start of the index run: {e}")
        return
    seen, polls = False, 0
    while True:
        try:
            running = bool(api.json("GET", "/api/medias/index").get("running"))
            tally.ok(0)
        except Exception as e:  # noqa: BLE001
            tally.bad(f"index state: {e}")
            api.close()
            running = True
        polls += 1
        seen = seen or running
        ended = [r for r in log_lines(os.path.join(logs, "apps.log")) if r.get("msg") == "手动索引媒体库"]
        if not running and (seen or ended):
            break
        if time.monotonic() - t0 > 600:
            tally.bad("the index run did not end within 600 s")
            return
        time.sleep(0.2)
    result["seconds"] = time.monotonic() - t0
    result["polls"] = polls
    for r in log_lines(os.path.join(logs, "sys.log")):
        if r.get("msg") == "ManualRunning":
            tally.bad(f"the index run failed: {json.dumps(r, ensure_ascii=False)[:400]}")


# ---------------------------------------------------------------- the server process

def children(pid):
    """(pid, name, state) of every child of pid."""
    out = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            stat = open(f"/proc/{d}/stat").read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        fields = stat[stat.rindex(")") + 2:].split()
        if int(fields[1]) == pid:
            out.append((int(d), name, fields[0]))
    return out


def status_field(pid, field):
    """A number of /proc/<pid>/status (kB for the memory figures)."""
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])
    return 0


def rss_mb(pid):
    return status_field(pid, "VmRSS") / 1024


TCP_STATES = {"01": "established", "06": "time-wait", "08": "close-wait", "0A": "listening"}


def socket_kinds(pid):
    """TCP sockets of pid's network namespace by inode: "tcp <state> to port <n>"."""
    out = {}
    for name in ("tcp", "tcp6"):
        try:
            rows = open(f"/proc/{pid}/net/{name}").read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            f = row.split()
            port = int(f[2].rsplit(":", 1)[1], 16)
            state = TCP_STATES.get(f[3], f[3])
            out[f[9]] = f"tcp {state}" + (f" to port {port}" if state != "listening" else "")
    return out


def descriptors(pid):
    """The open descriptors of pid by kind: a file's folder, a TCP socket's state and peer
    port, "pipe", "pidfd"..."""
    kinds = {}
    tcp = None
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        m = re.match(r"(socket|pipe|anon_inode):\[?([^\]]*)\]?", target)
        if not m:
            kind = os.path.dirname(target)
        elif m[1] == "socket":
            tcp = socket_kinds(pid) if tcp is None else tcp
            kind = tcp.get(m[2], "socket")
        else:
            kind = m[2] if m[1] == "anon_inode" else m[1]
        kinds[kind] = kinds.get(kind, 0) + 1
    return kinds


def descriptors_and_threads(pid):
    return descriptors(pid), status_field(pid, "Threads")


def memory(pid):
    """VmRSS and its anonymous part (RssAnon), in MB."""
    return rss_mb(pid), status_field(pid, "RssAnon") / 1024


def drive(a):
    api = Api(a.port, a.token)
    errors = []
    user = api.json("GET", "/api/user")["user"]
    api.json("POST", "/api/option/meta", {"authorization": "", "enable": True})
    api.json("POST", "/api/medias", {"name": "电影", "path": a.movies, "type": "movie", "userids": [user["id"]]})
    api.json("POST", "/api/medias", {"name": "剧集", "path": a.tvs, "type": "tv", "userids": [user["id"]]})
    medias = {m["type"]: m["id"] for m in api.json("GET", "/api/medias")["medias"]}
    mid, tid = medias["movie"], medias["tv"]

    # The files the range readers ask for: every library file, by its play URL.
    filelist = os.path.join(a.work, "files.tsv")
    with open(filelist, "w", encoding="utf-8") as f:
        for lib_id, root in ((mid, a.movies), (tid, a.tvs)):
            for dirpath, _, names in os.walk(root):
                for n in sorted(names):
                    p = os.path.join(dirpath, n)
                    rel = os.path.relpath(p, root)
                    f.write(f"/mediaserver/{lib_id}/{urllib.parse.quote(rel)}\t{p}\n")

    lua = os.path.join(a.work, "api.lua")
    with open(lua, "w") as f:
        f.write(WRK_SCRIPT)
    env = dict(os.environ, SOAK_TOKEN=a.token, SOAK_MOVIE=str(mid), SOAK_TV=str(tid))
    logs = os.path.join(a.work, "tmp", "logs")

    time.sleep(0.5)  # the new libraries are registered for runs by a task of their own
    api.close()  # idle for the whole load: it would outlast the server's keep-alive wait
    rss_before = memory(a.server_pid)
    fds_before = descriptors_and_threads(a.server_pid)
    start = time.monotonic()
    deadline = start + a.seconds
    wrk = subprocess.Popen(["wrk", "-t4", "-c64", f"-d{max(1, round(a.seconds))}s", "--timeout", "30s", "-s", lua,
                            f"http://127.0.0.1:{a.port}/"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           env=env, text=True)
    streamer = subprocess.Popen([sys.executable, __file__, "stream", str(a.port), a.token, str(a.seconds), "20",
                                 filelist], stdout=subprocess.PIPE, text=True)
    tc, segs, sessions = Tally(), Tally(), []
    players = [threading.Thread(target=player, args=(a.port, a.token, deadline, f"/{mid}/{name}", subtitle,
                                                     random.Random(7 + i), tc, segs, sessions), daemon=True)
               for i, (name, subtitle) in enumerate([("Soak.Encode.2011.mkv", "字幕 one"), ("Soak.Copy.2012.mp4", "")])]
    idx, idx_result = Tally(), {}
    indexer = threading.Thread(target=index_run, args=(a.port, a.token, logs, idx, idx_result), daemon=True)
    for t in players + [indexer]:
        t.start()

    peak = {"rss": rss_before[0], "ffmpeg": 0, "children": 0}
    sampling = threading.Event()

    def sample():
        while not sampling.wait(0.25) and os.path.exists(f"/proc/{a.server_pid}/status"):
            kids = children(a.server_pid)
            peak["ffmpeg"] = max(peak["ffmpeg"], sum(1 for k in kids if k[1] == "ffmpeg"))
            peak["children"] = max(peak["children"], len(kids))
            peak["rss"] = max(peak["rss"], rss_mb(a.server_pid))
    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()

    wrk_out, _ = wrk.communicate()
    stream_out, _ = streamer.communicate()
    for t in players:
        t.join()
    load_end = time.monotonic()
    if not os.path.exists(f"/proc/{a.server_pid}/status"):
        sampling.set()
        print("the server ended during the load")
        print(wrk_out[-2000:])
        print(stream_out[-2000:])
        for e in tc.samples + segs.samples + idx.samples:
            print("  " + e[:600])
        return 1
    rss_after = memory(a.server_pid)
    indexer.join()
    sampling.set()
    sampler.join()

    # After the last close: a short grace for the killed runs to be reaped.
    grace_end = time.monotonic() + 3
    while time.monotonic() < grace_end and children(a.server_pid):
        time.sleep(0.1)
    left = children(a.server_pid)
    tdir = os.path.join(a.work, "tmp", "transcodes")
    while time.monotonic() < grace_end + 2 and os.listdir(tdir):
        time.sleep(0.1)
    folders = os.listdir(tdir)
    registered = api.json("GET", "/api/system/transcodes") or []
    time.sleep(5 if a.seconds >= 30 else 2)  # the idle before the last figure
    rss_idle = memory(a.server_pid)
    fds_idle = descriptors_and_threads(a.server_pid)

    # wrk's own line, written by the script's done().
    m = re.search(r"^WRK (.*)$", wrk_out, re.M)
    if wrk.returncode != 0 or not m:
        errors.append(f"wrk did not report: {wrk_out[-800:]}")
        w = {}
    else:
        w = dict(kv.split("=", 1) for kv in m[1].split(" "))
        for k in ("envelope", "connect", "read", "write", "timeout"):
            if int(w[k]) > 0:
                errors.append(f"API load: {w[k]} {k} errors")
        for s in filter(None, w.get("samples", "").split("|")):
            errors.append(f"API load: {urllib.parse.unquote(s)}")
    try:
        st = json.loads(stream_out.strip().splitlines()[-1])
    except (ValueError, IndexError):
        st = {"count": 0, "errors": 1, "samples": ["the range readers did not report"], "p50": 0, "p99": 0}
    errors += [f"range reads: {s}" for s in st["samples"]]
    errors += [f"transcoding: {s}" for s in tc.samples + segs.samples]
    errors += [f"index run: {s}" for s in idx.samples]

    # The catalogue the run made, by kind.
    found = {}
    for kind in ("movie", "tv", "season", "episode"):
        found[kind] = api.json("POST", "/api/search", {"type": kind, "limit": 1000}).get("total", 0)
    want = {"movie": a.expect_movies, "tv": a.expect_shows, "season": a.expect_seasons, "episode": a.expect_episodes}
    if found != want:
        errors.append(f"index run: catalogue {found}, expected {want}")
    if left:
        errors.append(f"children of the server still running {3} s after the last close: {left}")
    if folders:
        errors.append(f"transcoding folders left after the closes: {folders}")
    if registered:
        errors.append(f"sessions still registered after the closes: {registered}")
    try:
        api.json("GET", "/api/user")
    except Exception as e:  # noqa: BLE001
        errors.append(f"the server no longer answers: {e}")
    sys_lines = log_lines(os.path.join(logs, "sys.log"))
    sys_errors = [r for r in sys_lines if r.get("level") == "ERROR"]
    levels = {}
    for r in sys_lines:
        levels[r.get("level")] = levels.get(r.get("level"), 0) + 1

    n_errors = int(w.get("envelope", 0)) + sum(int(w.get(k, 0)) for k in ("connect", "read", "write", "timeout")) \
        + st["errors"] + tc.errors + segs.errors + idx.errors + (1 if found != want else 0) \
        + len(left) + len(folders) + len(registered) + (0 if w else 1)
    took = load_end - start
    print(f"load: {a.seconds:g} s asked, {took:.1f} s until the last session closed")
    if w:
        print(f"API (wrk, 64 connections): {w['requests']} requests, {int(w['requests']) / a.seconds:.0f}/s, "
              f"p50 {int(w['p50']) / 1000:.1f} ms, p99 {int(w['p99']) / 1000:.1f} ms, max {int(w['max']) / 1000:.1f} ms")
    print(f"range reads (20 clients): {st['count']} answers, {st['count'] / a.seconds:.0f}/s, "
          f"p50 {st['p50'] * 1000:.1f} ms, p99 {st['p99'] * 1000:.1f} ms; "
          f"{st.get('dropped', 0)} whole reads given up after 64 KiB")
    print(f"transcoding: {len(sessions)} sessions, {tc.count} start/seek/close calls "
          f"(p50 {percentile(tc.latencies, 50):.2f} s, max {max(tc.latencies or [0]):.2f} s), "
          f"{segs.count} segments (p50 {percentile(segs.latencies, 50) * 1000:.0f} ms, "
          f"max {max(segs.latencies or [0]):.2f} s), at most {peak['ffmpeg']} ffmpeg at once")
    if "seconds" in idx_result:
        print(f"index run: ended after {idx_result['seconds']:.1f} s ({idx_result['polls']} polls); "
              f"catalogue {found}")
    idle_s = 5 if a.seconds >= 30 else 2
    print(f"memory (VmRSS, anonymous part in brackets): {rss_before[0]:.1f} MB ({rss_before[1]:.1f}) before, "
          f"{rss_after[0]:.1f} MB ({rss_after[1]:.1f}) right after, {rss_idle[0]:.1f} MB ({rss_idle[1]:.1f}) "
          f"after {idle_s} s idle; peak {peak['rss']:.1f} MB")
    print(f"open descriptors of the server: {sum(fds_before[0].values())} before, "
          f"{sum(fds_idle[0].values())} after the idle ({fds_idle[0]}); threads {fds_before[1]} and {fds_idle[1]}")
    print(f"kept-alive connections closed by the server before a request (retried): "
          f"{st.get('reconnects', 0)} of the range readers, {RECONNECTS[0]} of the players and the index poll")
    print(f"children of the server after the closes: {len(left)} ({left if left else 'none'})")
    print(f"system log lines by level: {levels}")
    if sys_errors:
        print(f"system log: {len(sys_errors)} error lines, e.g.:")
        for r in sys_errors[:4]:
            print("  " + json.dumps(r, ensure_ascii=False)[:300])
    print(f"errors: {n_errors}")
    for e in errors:
        print("  " + e[:600])
    return 1 if n_errors or errors else 0


WRK_SCRIPT = r"""
-- A mix of signed-in routes, one after the other on every connection; every answer must be
-- HTTP 200 with the success envelope.
local list = {
  {"GET", "/api/user"},
  {"GET", "/api/movies"},
  {"POST", "/api/search", '{}'},
  {"GET", "/api/medias/index"},
  {"GET", "/api/tvs"},
  {"POST", "/api/search", '{"type":"movie","sort":"name","limit":10,"offset":0}'},
  {"GET", "/api/search/filters"},
  {"POST", "/api/search", '{"keyword":"Soak","limit":20}'},
  {"GET", "/api/medias"},
  {"POST", "/api/movie/" .. os.getenv("SOAK_MOVIE"), '{"path":"/' .. os.getenv("SOAK_MOVIE") .. '"}'},
  {"POST", "/api/tv/" .. os.getenv("SOAK_TV"), '{"path":"/' .. os.getenv("SOAK_TV") .. '"}'},
  {"GET", "/api/system/transcodes"},
}
local reqs = {}
local threads = {}
local i = 0
errors = 0
samples = ""

function setup(thread)
  table.insert(threads, thread)
end

function init(args)
  local h = {["Cookie"] = "auth=" .. os.getenv("SOAK_TOKEN"), ["Content-Type"] = "application/json"}
  for k, r in ipairs(list) do
    reqs[k] = wrk.format(r[1], r[2], h, r[3])
  end
  i = math.random(#reqs)
end

function request()
  i = i % #reqs + 1
  return reqs[i]
end

function response(status, headers, body)
  if status ~= 200 or body:sub(1, 15) ~= '{"success":true' then
    errors = errors + 1
    if #samples < 1500 then
      local text = status .. " " .. body:sub(1, 160)
      samples = samples .. text:gsub("[%%|= \n]", function(c) return string.format("%%%02X", c:byte()) end) .. "|"
    end
  end
end

function done(summary, latency, requests)
  local e, s = 0, ""
  for _, t in ipairs(threads) do
    e = e + t:get("errors")
    s = s .. t:get("samples")
  end
  local x = summary.errors
  io.write(string.format("WRK requests=%d envelope=%d connect=%d read=%d write=%d timeout=%d p50=%d p99=%d max=%d samples=%s\n",
    summary.requests, e, x.connect, x.read, x.write, x.timeout,
    latency:percentile(50), latency:percentile(99), latency.max, s))
end
"""


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "stream":
        return stream_main(sys.argv[2:])
    ap = argparse.ArgumentParser()
    ap.add_argument("mode", choices=["drive"])
    ap.add_argument("--port", required=True)
    ap.add_argument("--token", required=True)
    ap.add_argument("--server-pid", type=int, required=True)
    ap.add_argument("--seconds", type=float, required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--movies", required=True)
    ap.add_argument("--tvs", required=True)
    for k in ("movies", "shows", "seasons", "episodes"):
        ap.add_argument(f"--expect-{k}", type=int, required=True)
    return drive(ap.parse_args())


if __name__ == "__main__":
    sys.exit(main())
