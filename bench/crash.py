#!/usr/bin/env python3
"""The driver of bench/crash.sh: rounds that kill the real server with SIGKILL while it works.

Each round starts the server on one store and temporary folder kept across rounds, drives
work against it from several threads (index runs, play lists, libraries, live sources and
their imports, transcoding sessions) for a random time, and kills it. Every change whose
success answer arrived is acknowledged; the one change a thread had in flight at the kill
may have happened or not. Then:

  after the kill        both databases pass PRAGMA integrity_check; every visible cover is
                        a whole JPEG and every channel file a whole JSON array; the
                        temporary files and the transcoding output left behind are noted,
                        and the ffmpeg and ffprobe the dead server left running are ended;
  after the next start  the noted temporary files and the transcoding output are gone, the
                        killed process's sessions cannot be reached, every acknowledged
                        change is visible (and acknowledged deletions stay deleted, in the
                        catalogue too), every log line is a whole JSON object;
  after the last kill   one more start and one index run to its end: every movie and
                        episode file of the two libraries has its entry, also where a
                        kill cut a run off.

Between rounds a third of the movies and one show get new names, so that every round's run
has entries and covers to write. The checks print their names (integrity, covers-whole,
channels-whole, temporaries-removed, transcodes-cleaned, sessions-gone, acknowledged,
failed-change, deleted-libraries, logs-whole, catalogue, restart).

Prints the rounds survived and the operations acknowledged and checked; exits 1 naming the
first broken check. Run through bench/crash.sh, which makes the fixtures.
"""
import argparse
import http.client
import http.server
import json
import os
import random
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import threading
import time
from urllib.parse import quote

PASSWORD = "crash-password"


class Broken(Exception):
    """A broken check: its name, then what was seen."""

    def __init__(self, check, detail):
        super().__init__(f"{check}: {detail}")
        self.check = check


class Down(Exception):
    """The server did not answer (killed, or gone for another reason)."""


# ---------------------------------------------------------------- talking to the server


class Client:
    def __init__(self, port, token=""):
        self.port = port
        self.token = token

    def raw(self, method, path, body=None, timeout=120):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        headers = {}
        data = None
        if body is not None:
            data = json.dumps(body, ensure_ascii=False).encode()
            headers["Content-Type"] = "application/json"
        if self.token:
            headers["Cookie"] = f"auth={self.token}"
        try:
            conn.request(method, quote(path, safe="/?=&"), body=data, headers=headers)
            resp = conn.getresponse()
            return resp.status, resp.read()
        except (OSError, http.client.HTTPException) as e:
            raise Down(f"{method} {path}: {e!r}") from None
        finally:
            conn.close()

    def api(self, method, path, body=None, timeout=120):
        """(success, data, msg) of one JSON answer."""
        status, payload = self.raw(method, path, body, timeout)
        try:
            env = json.loads(payload)
        except ValueError:
            raise Broken("answer", f"{method} {path}: HTTP {status}, not JSON: {payload[:200]!r}") from None
        return bool(env.get("success")), env.get("data"), env.get("msg", "")

    def must(self, method, path, body=None):
        ok, data, msg = self.api(method, path, body)
        if not ok:
            raise Broken("answer", f"{method} {path} failed: {msg}")
        return data


# ---------------------------------------------------------------- the workers

# Each worker owns its objects (their names start with its prefix) and changes them one
# request at a time, so at the kill at most one change of its own is in flight. Its model is
# a dict keyed by object name (every name is used once), compared whole with what the next
# start shows.


class Worker:
    def __init__(self, h, prefix, seed):
        self.h = h
        self.prefix = prefix
        self.rng = random.Random(seed)
        self.model = {}
        self.pending = None  # the model if the change in flight at the kill happened
        self.ids = {}  # name -> id on the server, from answers and observations
        self.acked = 0  # acknowledged changes since the last check
        self.checked = 0
        self.serial = 0

    def fresh(self, what):
        self.serial += 1
        return f"{self.prefix}{what}{self.serial}"

    def run(self, stop):
        try:
            while not stop.is_set():
                self.step()
        except Down:
            pass
        except Broken as e:
            self.h.fault(e)
        except Exception as e:  # a fault of this script, not of the server
            self.h.fault(Broken("driver", f"{self.prefix}: {e!r}"))

    def change(self, call, after):
        """Runs one change; on success the model becomes `after`."""
        before = self.model
        try:
            ok, data, msg = call()
        except Down:
            self.pending = after
            raise
        if ok:
            self.model = after
            self.acked += 1
            return True, data
        # A refusal or a failure: the state is the old one or the new one, nothing between.
        try:
            seen = self.observe()
        except Down:
            self.pending = after
            raise
        if seen == after:
            self.model = after
        elif seen != before:
            raise Broken("failed-change", f"{self.prefix}: answer {msg!r} left {diff(before, seen)}")
        return False, msg

    def verify(self):
        seen = self.observe()
        if seen != self.model and (self.pending is None or seen != self.pending):
            raise Broken("acknowledged", f"{self.prefix}: {diff(self.model, seen)}"
                         + (f"; or with the change in flight {diff(self.pending, seen)}" if self.pending else ""))
        self.model = seen
        self.pending = None
        self.checked += self.acked
        self.acked = 0

    def idle(self, a=0.02, b=0.15):
        time.sleep(self.rng.uniform(a, b))


def diff(want, seen):
    parts = []
    for k in sorted(set(want) | set(seen)):
        if k not in seen:
            parts.append(f"missing {k}={want[k]}")
        elif k not in want:
            parts.append(f"unexpected {k}={seen[k]}")
        elif want[k] != seen[k]:
            parts.append(f"{k}: expected {want[k]}, seen {seen[k]}")
    return ", ".join(parts) or "no difference"


class PlayLists(Worker):
    """The administrator's own play lists: create, rename, add and remove entries, delete."""

    what = "play lists"

    def observe(self):
        c = self.h.client
        ok, data, msg = c.api("GET", "/api/music-list")
        if not ok:
            raise Broken("answer", f"GET /api/music-list: {msg}")
        out, self.ids, self.entry_ids = {}, {}, {}
        for item in (data or {}).get("items") or []:
            if not item["name"].startswith(self.prefix):
                continue
            info = c.must("GET", f"/api/music-list/{item['id']}")
            entries = {e["name"]: e["id"] for e in info.get("list") or []}
            out[item["name"]] = frozenset(entries)
            self.ids[item["name"]] = item["id"]
            self.entry_ids[item["name"]] = entries
        return out

    def step(self):
        c, m = self.h.client, self.model
        names = sorted(m)
        op = self.rng.choice(["create"] * (4 if len(m) < 5 else 0) + ["rename", "add", "add", "add", "remove",
                                                                     "delete"] if m else ["create"])
        if op == "create":
            name = self.fresh("歌单")
            ok, data = self.change(lambda: c.api("POST", "/api/music-list", {"name": name}), {**m, name: frozenset()})
            if ok:
                self.ids[name] = data["id"]
        elif op == "rename":
            old, new = self.rng.choice(names), self.fresh("歌单")
            after = {k: v for k, v in m.items() if k != old}
            after[new] = m[old]
            ok, _ = self.change(lambda: c.api("POST", f"/api/music-list/{self.ids[old]}", {"name": new}), after)
            if ok:
                self.ids[new] = self.ids.pop(old)
        elif op == "add":
            name = self.rng.choice(names)
            if len(m[name]) >= 8:
                return
            entry = self.fresh("track")
            body = {"listId": self.ids[name], "path": f"/{self.h.clips_id}/{entry}.mp3"}
            self.change(lambda: c.api("POST", "/api/music-data/add", body), {**m, name: m[name] | {entry}})
        elif op == "remove":
            name = self.rng.choice(names)
            if not m[name]:
                return
            entry = self.rng.choice(sorted(m[name]))
            info = c.must("GET", f"/api/music-list/{self.ids[name]}")
            found = [e["id"] for e in info.get("list") or [] if e["name"] == entry]
            if not found:
                raise Broken("acknowledged", f"{self.prefix}: entry {entry} of {name} is gone from the running server")
            self.change(lambda: c.api("POST", "/api/music-data/del", {"dataId": found[0]}),
                        {**m, name: m[name] - {entry}})
        elif op == "delete":
            name = self.rng.choice(names)
            self.change(lambda: c.api("DELETE", f"/api/music-list/{self.ids[name]}"),
                        {k: v for k, v in m.items() if k != name})
        self.idle()


class Libraries(Worker):
    """Libraries of every type on folders of their own: create, update, delete."""

    what = "libraries"

    def observe(self):
        ok, data, msg = self.h.client.api("GET", "/api/medias")
        if not ok:
            raise Broken("answer", f"GET /api/medias: {msg}")
        out, self.ids = {}, {}
        for item in (data or {}).get("medias") or []:
            if item["name"].startswith(self.prefix):
                out[item["name"]] = (item["type"], item["path"], frozenset(item.get("userids") or []))
                self.ids[item["name"]] = item["id"]
        return out

    def folder(self, kind):
        path = os.path.join(self.h.work, "libs", self.fresh("dir"))
        if kind == "movie":
            os.makedirs(path)
            for i in range(2):
                os.link(self.h.tiny, os.path.join(path, f"Extra {self.serial}-{i} (2003).mkv"))
        elif kind == "tv":
            os.makedirs(os.path.join(path, f"Side Show {self.serial}", "Season 1"))
            os.link(self.h.tiny, os.path.join(path, f"Side Show {self.serial}", "Season 1", "S01E01.mkv"))
        else:
            os.makedirs(path)
        return path

    def step(self):
        c, m = self.h.client, self.model
        names = sorted(m)
        op = self.rng.choice((["create"] * 3 if len(m) < 4 else []) + (["update", "update", "delete"] if m else []))
        if op == "create":
            kind = self.rng.choice(["movie", "tv", "music", "manga"])
            name, path = self.fresh("库"), self.folder(kind)
            users = [self.h.admin_id] if self.rng.random() < 0.7 else []
            body = {"name": name, "path": path, "type": kind, "userids": users}
            self.change(lambda: c.api("POST", "/api/medias", body), {**m, name: (kind, path, frozenset(users))})
        elif op == "update":
            old = self.rng.choice(names)
            if old not in self.ids:
                self.observe_ids()
            new = self.fresh("库")
            users = [self.h.admin_id] if self.rng.random() < 0.5 else []
            after = {k: v for k, v in m.items() if k != old}
            after[new] = (m[old][0], m[old][1], frozenset(users))
            lid = self.ids[old]
            ok, _ = self.change(lambda: c.api("POST", f"/api/media/{lid}", {"name": new, "userids": users}), after)
            if ok:
                self.ids[new] = self.ids.pop(old)
        elif op == "delete":
            name = self.rng.choice(names)
            if name not in self.ids:
                self.observe_ids()
            lid = self.ids[name]
            ok, _ = self.change(lambda: c.api("DELETE", f"/api/media/{lid}"), {k: v for k, v in m.items() if k != name})
            if ok and m[name][0] in ("movie", "tv"):
                with self.h.lock:
                    self.h.deleted_libraries.add(lid)
        self.idle(0.05, 0.3)

    def observe_ids(self):
        # Creation answers no id; a listing gives it (the model is not touched).
        seen = self.observe()
        missing = [n for n in self.model if n not in seen]
        if missing:
            raise Broken("acknowledged", f"{self.prefix}: {missing} gone from the running server")


class Lives(Worker):
    """Live sources on local playlists, by file path and by HTTP: create, change, import, delete."""

    what = "live sources"

    def observe(self):
        c = self.h.client
        ok, data, msg = c.api("GET", "/api/lives")
        if not ok:
            raise Broken("answer", f"GET /api/lives: {msg}")
        out, self.ids = {}, {}
        for item in data or []:
            if not item["name"].startswith(self.prefix):
                continue
            status, body = c.raw("GET", f"/api/live/{item['id']}/iptv")
            if status == 404:
                channels = None
            elif status == 200:
                channels = self.h.playlist_of(body, f"channel file of source {item['id']}")
            else:
                raise Broken("answer", f"GET /api/live/{item['id']}/iptv: HTTP {status}")
            out[item["name"]] = (item["type"], item["url"], channels)
            self.ids[item["name"]] = item["id"]
        return out

    def step(self):
        c, m, h = self.h.client, self.model, self.h
        names = sorted(m)
        op = self.rng.choice((["create"] * 3 if len(m) < 4 else []) +
                             (["import", "import", "import", "rename", "readdress", "delete"] if m else []))
        if op == "create":
            name, url, kind = self.fresh("直播"), self.rng.choice(h.sources), self.rng.choice(["m3u", "m3u8"])
            self.change(lambda: c.api("POST", "/api/live/create", {"name": name, "type": kind, "url": url}),
                        {**m, name: (kind, url, None)})
            return self.idle()
        name = self.rng.choice(names)
        if name not in self.ids:
            seen = self.observe()
            if name not in seen:
                raise Broken("acknowledged", f"{self.prefix}: {name} gone from the running server")
        sid = self.ids[name]
        kind, url, channels = m[name]
        if op == "import":
            self.change(lambda: c.api("POST", f"/api/live/{sid}/iptv", timeout=300),
                        {**m, name: (kind, url, h.source_playlist[url])})
        elif op in ("rename", "readdress"):
            after = {k: v for k, v in m.items() if k != name}
            if op == "rename":
                new, body = self.fresh("直播"), {}
                body["name"] = new
                after[new] = m[name]
            else:
                new = name
                url = self.rng.choice(h.sources)
                kind = self.rng.choice(["m3u", "m3u8"])
                body = {"url": url, "type": kind}
                after[name] = (kind, url, channels)
            ok, _ = self.change(lambda: c.api("POST", f"/api/live/{sid}", body), after)
            if ok:
                self.ids[new] = self.ids.pop(name)
        elif op == "delete":
            self.change(lambda: c.api("DELETE", f"/api/live/{sid}"), {k: v for k, v in m.items() if k != name})
        self.idle()


class Indexer(Worker):
    """Index runs over the movie and TV libraries, one after another; in rounds with folder
    watching, new movie files too. Nothing here is compared after the start: the catalogue is
    checked as a whole."""

    what = "index runs"

    def observe(self):
        return {}

    def step(self):
        c, h = self.h.client, self.h
        if h.watching and self.rng.random() < 0.3:
            new = os.path.join(h.movies, f"Watched {self.fresh('m')} (2005).mkv")
            os.link(h.tiny, new)
        ok, _, msg = c.api("POST", "/api/medias/index", {})
        if ok:
            self.h.count("index runs started")
        while True:
            ok, data, _ = c.api("GET", "/api/medias/index")
            if not (data or {}).get("running"):
                break
            time.sleep(0.1)
        self.idle(0.1, 0.5)


class Transcoder(Worker):
    """Transcoding sessions on one clip: started, seeked, sometimes closed."""

    what = "transcoding starts, seeks and closes"

    def observe(self):
        return {}

    def step(self):
        c, h = self.h.client, self.h
        body = {"mediapath": f"/{h.clips_id}/clip.mkv"}
        if self.rng.random() < 0.5:
            # Copied streams: the run ends within a second and the answer comes at once, where
            # an encoding run answers only after the server's six-second watch.
            body.update(vcodec="copy", acodec="copy")
        if self.rng.random() < 0.3:
            body["startTimeTicks"] = self.rng.randrange(0, 24)
        ok, data, msg = c.api("POST", "/api/transcodes", body)
        if not ok:
            raise Broken("answer", f"POST /api/transcodes: {msg}")
        uid = data["uid"]
        with h.lock:
            h.sessions.append(uid)
        self.acked += 1
        for _ in range(self.rng.randrange(0, 3)):
            self.idle(0.2, 1.0)
            ok, _, msg = c.api("POST", f"/api/transcodes/{uid}", {"startTimeTicks": self.rng.randrange(0, 27)})
            if not ok:
                raise Broken("answer", f"seek {uid}: {msg}")
            self.acked += 1
        if self.rng.random() < 0.3:
            c.must("DELETE", f"/api/transcodes/{uid}")
            self.acked += 1

    def verify(self):
        # The sessions of the killed process: none can be reached from the new one.
        c = self.h.client
        for uid in self.h.old_sessions[-6:]:
            ok, _, msg = c.api("POST", f"/api/transcodes/{uid}", {"startTimeTicks": 0})
            if ok or msg != "not found uid":
                raise Broken("sessions-gone", f"seek of the earlier process's session {uid} answered {ok} {msg!r}")
            status, _ = c.raw("GET", f"/transcodes/{uid}/index.m3u8")
            if status != 404:
                raise Broken("sessions-gone", f"the earlier process's playlist {uid} answers HTTP {status}")
        self.checked += self.acked
        self.acked = 0


# ---------------------------------------------------------------- the rounds


COVER_TEMP = re.compile(r"^\.[0-9A-Za-z]+\.\d+\.\d+\.jpg$")
CHANNEL_TEMP = re.compile(r"\.json\.tmp-")


class Harness:
    def __init__(self, a):
        self.a = a
        self.work = a.work
        self.store = os.path.join(a.work, "store")
        self.tmp = os.path.join(a.work, "tmp")
        self.movies = os.path.join(a.work, "media", "movies")
        self.shows = os.path.join(a.work, "media", "shows")
        self.clips = os.path.join(a.work, "media", "clips")
        self.tiny = os.path.join(a.work, "fx", "tiny.mkv")
        self.rng = random.Random(a.seed)
        self.lock = threading.Lock()
        self.faults = []
        self.counts = {}
        self.deleted_libraries = set()
        self.sessions, self.old_sessions = [], []
        self.proc = None
        self.client = None
        self.watching = False
        self.noted_temps = []
        # The playlists: the channel count of each tells them apart.
        self.playlists = {}
        for name in ("a", "b"):
            with open(os.path.join(a.work, "fx", f"{name}.m3u"), encoding="utf-8") as f:
                self.playlists[sum(1 for line in f if line.startswith("#EXTINF"))] = name
        # The playlists by HTTP come from a plain file server of this process.
        fx = os.path.join(a.work, "fx")

        class Quiet(http.server.SimpleHTTPRequestHandler):
            def __init__(self, *args, **kw):
                super().__init__(*args, directory=fx, **kw)

            def log_message(self, *args):
                pass

        self.m3u_server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Quiet)
        self.m3u_server.daemon_threads = True
        threading.Thread(target=self.m3u_server.serve_forever, daemon=True).start()
        m3u_port = self.m3u_server.server_address[1]
        self.sources, self.source_playlist = [], {}
        for name in ("a", "b"):
            for url in (os.path.join(a.work, "fx", f"{name}.m3u"), f"http://127.0.0.1:{m3u_port}/{name}.m3u"):
                self.sources.append(url)
                self.source_playlist[url] = name

    def fault(self, e):
        with self.lock:
            self.faults.append(e)

    def count(self, what, n=1):
        with self.lock:
            self.counts[what] = self.counts.get(what, 0) + n

    def playlist_of(self, body, what):
        try:
            items = json.loads(body)
        except ValueError:
            raise Broken("channels-whole", f"{what} is no JSON ({len(body)} bytes)") from None
        if not isinstance(items, list) or len(items) not in self.playlists:
            raise Broken("channels-whole", f"{what} is no channel list of a known playlist")
        return self.playlists[len(items)]

    # ------------------------------------------------------------ the server

    def start(self):
        port = free_port()
        env = dict(os.environ, MEDIA_INIT_PASSWORD=PASSWORD, MEDIA_TMDB_AUTHORIZATION="x",
                   MEDIA_TMDB_API_BASE=f"http://127.0.0.1:{self.a.tmdb_port}/3",
                   MEDIA_TMDB_IMAGE_BASE=f"http://127.0.0.1:{self.a.tmdb_port}/img")
        self.watching = self.rng.random() < 0.5
        argv = [self.a.server, "--addr", "127.0.0.1", "--port", str(port), "--store", self.store, "--tmp", self.tmp]
        if self.watching:
            argv.append("--watch")
        out = open(os.path.join(self.work, "server.out"), "ab")
        err = open(os.path.join(self.work, "server.err"), "ab")
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=err, cwd=self.work,
                                     env=env)
        out.close()
        err.close()
        self.client = Client(port)
        deadline = time.monotonic() + 30
        while True:
            try:
                self.client.raw("GET", "/", timeout=5)
                break
            except Down:
                if self.proc.poll() is not None:
                    raise Broken("restart", f"the server ended with status {self.proc.returncode}; see server.err")
                if time.monotonic() > deadline:
                    raise Broken("restart", "the server did not answer within 30 s")
                time.sleep(0.05)
        data = self.client.must("POST", "/api/action/login", {"username": "admin", "password": PASSWORD})
        self.client.token = data["token"]
        self.admin_id = data["user"]["id"]

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def end_children(self):
        """Ends the ffmpeg and ffprobe that a killed server left running (they do not stop
        with it); found by this run's folder in their command lines."""
        mine = []
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    argv = f.read().split(b"\0")
                with open(f"/proc/{pid}/stat") as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
            except OSError:
                continue
            if state == "Z" or not argv or os.path.basename(argv[0]) not in (b"ffmpeg", b"ffprobe"):
                continue
            if any(self.work.encode() in a for a in argv):
                mine.append(int(pid))
        for pid in mine:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.count("ffmpeg left running by a killed server", len(mine))
        deadline = time.monotonic() + 10
        for pid in mine:
            while time.monotonic() < deadline:
                try:
                    with open(f"/proc/{pid}/stat") as f:
                        if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                            break
                except OSError:
                    break
                time.sleep(0.01)

    # ------------------------------------------------------------ set-up

    def set_up(self):
        c = self.client
        c.must("POST", "/api/option/meta", {"authorization": "", "enable": True})
        for name, kind, path in (("电影", "movie", self.movies), ("剧集", "tv", self.shows),
                                 ("片段", "music", self.clips)):
            c.must("POST", "/api/medias", {"name": name, "type": kind, "path": path, "userids": [self.admin_id]})
        ids = {item["name"]: item["id"] for item in c.must("GET", "/api/medias")["medias"]}
        self.movies_id, self.shows_id, self.clips_id = ids["电影"], ids["剧集"], ids["片段"]

    def rename_media(self, round_no):
        """New names for a third of the movies and one show, so that every round's index run
        has entries (and covers) to write."""
        files = sorted(os.listdir(self.movies))
        for name in self.rng.sample(files, max(1, len(files) // 3)):
            os.rename(os.path.join(self.movies, name),
                      os.path.join(self.movies, f"Film {self.rng.randrange(10**6)} r{round_no} (2001).mkv"))
        shows = sorted(os.listdir(self.shows))
        old = self.rng.choice(shows)
        os.rename(os.path.join(self.shows, old), os.path.join(self.shows, f"Show {self.rng.randrange(10**6)} r{round_no}"))

    # ------------------------------------------------------------ the checks

    def after_kill(self):
        # On copies, with their journals: the shell rolls a hot journal back, and that is left
        # to the server's next start.
        db = os.path.join(self.store, "db")
        copies = os.path.join(self.work, "check")
        shutil.rmtree(copies, ignore_errors=True)
        os.makedirs(copies)
        for name in ("db.db", "products.db"):
            for suffix in ("", "-journal", "-wal", "-shm"):
                if os.path.exists(os.path.join(db, name + suffix)):
                    shutil.copyfile(os.path.join(db, name + suffix), os.path.join(copies, name + suffix))
            journal = os.path.join(db, name + "-journal")
            if os.path.exists(journal) and os.path.getsize(journal) > 0:
                self.count("database journals left by a kill")
            r = subprocess.run(["sqlite3", os.path.join(copies, name), "PRAGMA integrity_check"], capture_output=True,
                               text=True)
            if r.returncode != 0 or r.stdout.strip() != "ok":
                raise Broken("integrity", f"{name}: {r.stdout.strip()} {r.stderr.strip()}")
        temps = []
        cover = os.path.join(self.tmp, "cover")
        covers = 0
        for name in os.listdir(cover):
            path = os.path.join(cover, name)
            if COVER_TEMP.match(name):
                temps.append(path)
                self.count("temporary covers left by a kill")
                continue
            with open(path, "rb") as f:
                data = f.read()
            if not (data.startswith(b"\xff\xd8") and data.endswith(b"\xff\xd9")):
                raise Broken("covers-whole", f"{name} is no whole JPEG ({len(data)} bytes)")
            covers += 1
        iptvs = os.path.join(self.tmp, "iptvs")
        for name in os.listdir(iptvs):
            path = os.path.join(iptvs, name)
            if CHANNEL_TEMP.search(name):
                temps.append(path)
                self.count("temporary channel files left by a kill")
                continue
            with open(path, "rb") as f:
                self.playlist_of(f.read(), f"channel file {name}")
        self.noted_temps = temps
        self.covers = covers
        transcodes = os.listdir(os.path.join(self.tmp, "transcodes"))
        self.count("transcoding folders left by a kill", len(transcodes))
        self.end_children()

    def after_start(self, workers):
        left = [p for p in self.noted_temps if os.path.exists(p)]
        if left:
            raise Broken("temporaries-removed", f"{len(left)} left after the start, e.g. {left[0]}")
        transcodes = os.listdir(os.path.join(self.tmp, "transcodes"))
        if transcodes:
            raise Broken("transcodes-cleaned", f"{len(transcodes)} folders of earlier sessions, e.g. {transcodes[0]}")
        for w in workers:
            w.verify()
        if self.deleted_libraries:
            con = sqlite3.connect(f"file:{os.path.join(self.store, 'db', 'products.db')}?mode=ro", uri=True)
            try:
                ids = sorted(self.deleted_libraries)
                n = con.execute(f"SELECT count(*) FROM j_product WHERE media_id IN ({','.join('?' * len(ids))})",
                                ids).fetchone()[0]
            finally:
                con.close()
            if n:
                raise Broken("deleted-libraries", f"{n} catalogue entries of deleted libraries {ids}")
        logs = os.path.join(self.tmp, "logs")
        for name in os.listdir(logs):
            with open(os.path.join(logs, name), "rb") as f:
                for no, line in enumerate(f, 1):
                    try:
                        json.loads(line)
                    except ValueError:
                        raise Broken("logs-whole", f"{name} line {no}: {line[:120]!r}") from None


    def finished_runs(self):
        """Index runs that wrote their end line (a production build writes it to apps.log, any
        other to standard error)."""
        n = 0
        for path in (os.path.join(self.tmp, "logs", "apps.log"), os.path.join(self.work, "server.err")):
            if os.path.exists(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    n += sum(1 for line in f if "手动索引媒体库" in line)
        return n

    def index_to_the_end(self):
        """One more run after the last kill: every movie and episode file of the two libraries
        has its entry, also those whose run a kill cut off."""
        before = self.finished_runs()
        self.client.must("POST", "/api/medias/index", {})
        deadline = time.monotonic() + 600
        while self.finished_runs() == before:
            if time.monotonic() > deadline:
                raise Broken("catalogue", "the last index run did not end within 600 s")
            time.sleep(0.2)
        files = [os.path.join(self.movies, n) for n in os.listdir(self.movies)]
        for show in os.listdir(self.shows):
            for season in os.listdir(os.path.join(self.shows, show)):
                folder = os.path.join(self.shows, show, season)
                files += [os.path.join(folder, n) for n in os.listdir(folder)]
        con = sqlite3.connect(f"file:{os.path.join(self.store, 'db', 'products.db')}?mode=ro", uri=True)
        try:
            have = {p for (p,) in con.execute("SELECT path FROM j_product WHERE media_id IN (?, ?)",
                                              (self.movies_id, self.shows_id))}
        finally:
            con.close()
        missing = [f for f in files if f not in have]
        if missing:
            raise Broken("catalogue", f"{len(missing)} of {len(files)} files without an entry, e.g. {missing[0]}")
        self.count("files with their entry after the last run", len(files))


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--tmdb-port", type=int, required=True)
    ap.add_argument("--rounds", type=int, default=100)
    ap.add_argument("--min-drive", type=float, default=0.5)
    ap.add_argument("--max-drive", type=float, default=6.0)
    ap.add_argument("--seed", type=int, default=None)
    a = ap.parse_args()
    if a.seed is None:
        a.seed = random.randrange(10**9)
    print(f"seed {a.seed}", flush=True)
    h = Harness(a)
    rng = random.Random(a.seed + 1)
    workers = [PlayLists(h, "pl1-", rng.random()), PlayLists(h, "pl2-", rng.random()), Libraries(h, "lib1-", rng.random()),
               Lives(h, "live1-", rng.random()), Indexer(h, "ix-", rng.random()), Transcoder(h, "tc-", rng.random())]
    survived = 0
    times = []
    try:
        for round_no in range(1, a.rounds + 1):
            t0 = time.monotonic()
            h.start()
            h.old_sessions, h.sessions = h.sessions, []
            if round_no == 1:
                h.set_up()
            else:
                h.after_start(workers)
            stop = threading.Event()
            threads = [threading.Thread(target=w.run, args=(stop,), daemon=True) for w in workers]
            for t in threads:
                t.start()
            time.sleep(rng.uniform(a.min_drive, a.max_drive))
            stop.set()
            h.kill()
            for t in threads:
                t.join(timeout=150)
                if t.is_alive():
                    raise Broken("driver", "a worker did not end after the kill")
            if h.faults:
                raise h.faults[0]
            h.after_kill()
            h.rename_media(round_no)
            survived += 1
            times.append(time.monotonic() - t0)
            print(f"round {round_no}: {times[-1]:.1f} s, covers {h.covers}, "
                  f"acknowledged so far {sum(w.acked + w.checked for w in workers)}", flush=True)
        # The last kill is checked by one more start.
        h.start()
        h.old_sessions, h.sessions = h.sessions, []
        h.after_start(workers)
        h.index_to_the_end()
        h.kill()
        h.end_children()
    except Broken as e:
        print(f"rounds survived {survived} of {a.rounds}", flush=True)
        print(f"BROKEN CHECK {e.check} after round {survived}: {e}", file=sys.stderr)
        print(f"(seed {a.seed}; server output in {h.work}/server.err)", file=sys.stderr)
        return 1
    finally:
        if h.proc and h.proc.poll() is None:
            h.kill()
        h.end_children()
    acked = sum(w.checked for w in workers)
    print(f"rounds survived {survived} of {a.rounds}")
    kinds = {}
    for w in workers:
        if w.checked:
            kinds[w.what] = kinds.get(w.what, 0) + w.checked
    print(f"operations acknowledged and checked after a kill: {acked} ("
          + ", ".join(f"{k} {v}" for k, v in kinds.items()) + ")")
    print(", ".join(f"{k} {v}" for k, v in sorted(h.counts.items())))
    print(f"time per round: mean {sum(times) / len(times):.1f} s, max {max(times):.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
