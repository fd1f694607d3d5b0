#!/usr/bin/env python3
"""A stand-in for the TMDB API and its image server, for the scripts that drive the real
server through whole index runs: every search finds one entry named after the query, every
movie, show, season and episode has a poster or a still, and every image address answers a
real JPEG picture.

    bench/fake_tmdb.py [--delay SECONDS] [--image-delay SECONDS] [--image-split SECONDS] <jpeg file>

Listens on a free loopback port and prints "<port>" on its first line of standard output;
point the server at it with MEDIA_TMDB_API_BASE=http://127.0.0.1:<port>/3 and
MEDIA_TMDB_IMAGE_BASE=http://127.0.0.1:<port>/img. Answers wait --delay seconds (images
--image-delay), so that a run lasts while it is watched or killed; with --image-split an
image is sent as its first half, a pause of that many seconds and then the rest, so that a
server killed meanwhile has written part of it. Runs until it is ended.
"""
import argparse
import json
import re
import sys
import threading
import time
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit


def ident(text: str) -> int:
    return zlib.crc32(text.encode("utf-8")) % 900000 + 1000


def movie(mid: int, title: str = "") -> dict:
    return {"adult": False, "id": mid, "title": title or f"影片{mid}", "original_title": title or f"Film {mid}",
            "original_language": "zh", "overview": "一部影片。", "popularity": 1.5, "release_date": "2001-02-03",
            "poster_path": f"/p{mid}.jpg", "backdrop_path": None, "vote_average": 7.1, "vote_count": 10,
            "genres": [{"id": 18, "name": "剧情"}], "belongs_to_collection": None,
            "credits": {"cast": [], "crew": []},
            "images": {"backdrops": [], "logos": [], "posters": [{"file_path": f"/p{mid}.jpg", "iso_639_1": None}]}}


def tv(tid: int, name: str = "") -> dict:
    return {"adult": False, "id": tid, "name": name or f"剧集{tid}", "original_name": name or f"Show {tid}",
            "original_language": "en", "overview": "一部剧。", "popularity": 2.5, "first_air_date": "2008-01-20",
            "poster_path": f"/tv{tid}.jpg", "genres": [{"id": 18, "name": "剧情"}],
            "seasons": [{"id": tid * 100 + n, "season_number": n} for n in range(0, 4)],
            "vote_average": 8.0, "credits": {"cast": []}, "images": {"posters": []}}


def season(tid: int, n: int) -> dict:
    return {"_id": f"{tid}-{n}", "air_date": "2008-01-20", "id": tid * 100 + n, "name": f"第 {n} 季", "overview": "",
            "poster_path": f"/s{tid}-{n}.jpg", "season_number": n,
            "episodes": [{"episode_number": e} for e in range(1, 31)], "credits": {"cast": []}, "images": {"posters": []}}


def episode(tid: int, n: int, e: int) -> dict:
    return {"air_date": "2008-01-27", "episode_number": e, "id": tid * 10000 + n * 100 + e, "name": f"第 {e} 集",
            "overview": "", "season_number": n, "still_path": f"/e{tid}-{n}-{e}.jpg", "vote_average": 8.2,
            "credits": {"cast": []}, "images": {"stills": []}}


def page(results: list) -> dict:
    return {"page": 1, "results": results, "total_pages": 1, "total_results": len(results)}


ROUTES = [
    (re.compile(r"/3/search/movie"), lambda m, q: page([movie(ident(q), q)])),
    (re.compile(r"/3/search/tv"), lambda m, q: page([tv(ident(q), q)])),
    (re.compile(r"/3/movie/(\d+)/images"),
     lambda m, q: {"id": int(m[1]), "backdrops": [], "logos": [], "posters": [{"file_path": f"/p{m[1]}.jpg"}]}),
    (re.compile(r"/3/movie/(\d+)"), lambda m, q: movie(int(m[1]))),
    (re.compile(r"/3/tv/(\d+)/season/(\d+)/episode/(\d+)/images"),
     lambda m, q: {"id": 1, "stills": [{"file_path": f"/e{m[1]}-{m[2]}-{m[3]}.jpg"}]}),
    (re.compile(r"/3/tv/(\d+)/season/(\d+)/episode/(\d+)"), lambda m, q: episode(int(m[1]), int(m[2]), int(m[3]))),
    (re.compile(r"/3/tv/(\d+)/season/(\d+)/images"), lambda m, q: {"id": 1, "posters": [{"file_path": "/s.jpg"}]}),
    (re.compile(r"/3/tv/(\d+)/season/(\d+)"), lambda m, q: season(int(m[1]), int(m[2]))),
    (re.compile(r"/3/tv/(\d+)/images"), lambda m, q: {"id": int(m[1]), "posters": [{"file_path": f"/tv{m[1]}.jpg"}]}),
    (re.compile(r"/3/tv/(\d+)"), lambda m, q: tv(int(m[1]))),
    (re.compile(r"/3/collection/(\d+)/images"), lambda m, q: {"id": int(m[1]), "posters": []}),
    (re.compile(r"/3/collection/(\d+)"),
     lambda m, q: {"id": int(m[1]), "name": "合集", "overview": "", "poster_path": "/c.jpg", "parts": []}),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--delay", type=float, default=0.0)
    ap.add_argument("--image-delay", type=float, default=0.0)
    ap.add_argument("--image-split", type=float, default=0.0)
    ap.add_argument("jpeg")
    args = ap.parse_args()
    with open(args.jpeg, "rb") as f:
        picture = f.read()
    lock = threading.Lock()
    counts = {"api": 0, "image": 0}

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def send(self, status, ctype, body, split=0.0):
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if split > 0:
                self.wfile.write(body[: len(body) // 2])
                self.wfile.flush()
                time.sleep(split)
                body = body[len(body) // 2 :]
            self.wfile.write(body)

        def do_GET(self):
            try:
                self.answer()
            except (BrokenPipeError, ConnectionResetError):
                pass  # the client went away, a killed server among them

        def answer(self):
            url = urlsplit(self.path)
            if url.path.startswith("/img/"):
                with lock:
                    counts["image"] += 1
                time.sleep(args.image_delay)
                return self.send(200, "image/jpeg", picture, args.image_split)
            with lock:
                counts["api"] += 1
            time.sleep(args.delay)
            query = parse_qs(url.query).get("query", [""])[0]
            for pattern, answer in ROUTES:
                m = pattern.fullmatch(url.path)
                if m:
                    body = json.dumps(answer(m, query), ensure_ascii=False).encode()
                    return self.send(200, "application/json;charset=utf-8", body)
            body = json.dumps({"status_code": 34, "status_message": "The resource could not be found."}).encode()
            return self.send(404, "application/json;charset=utf-8", body)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
