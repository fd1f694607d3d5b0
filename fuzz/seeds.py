#!/usr/bin/env python3
"""Writes the fuzz targets' seed corpora: fuzz/seeds.py <out-dir> [target...]

Each target's corpus is <out-dir>/<target>/. It holds the hand-written inputs of
fuzz/seeds/<target>/ and what the test suites already use as input for the same code: the
string literals of their test files (each shaped into the target's input form), the request
bodies of the records' reference file, the fake TMDB server's answers, the release names
of python3-guessit's test data and the IPTV test playlists. Seeds follow the tests as they
change; nothing generated is kept in the repository.
"""
import hashlib
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GUESSIT = "/usr/lib/python3/dist-packages/guessit/test"

RAW = re.compile(r'R"\((.*?)\)"', re.S)
PLAIN = re.compile(r'(?<![A-Za-z0-9_])"((?:[^"\\\n]|\\.)*)"')
ESCAPE = re.compile(rb"\\(x[0-9a-fA-F]{1,2}|u[0-9a-fA-F]{4}|[0-7]{1,3}|.)", re.S)
SIMPLE = {b"n": b"\n", b"r": b"\r", b"t": b"\t", b"0": b"\0", b"\\": b"\\", b'"': b'"', b"'": b"'", b"a": b"\a",
          b"b": b"\b", b"f": b"\f", b"v": b"\v", b"?": b"?"}


def unescape(body: bytes) -> bytes:
    def one(m):
        e = m.group(1)
        if e in SIMPLE:
            return SIMPLE[e]
        if e[:1] == b"x":
            return bytes([int(e[1:], 16)])
        if e[:1] == b"u":
            return chr(int(e[1:], 16)).encode()
        if e[:1].isdigit():
            return bytes([int(e, 8) & 0xFF])
        return e
    return ESCAPE.sub(one, body)


def literals(rel: str):
    """The string literals of a source file as bytes: raw strings as they stand, others
    with their escapes read."""
    with open(os.path.join(ROOT, rel), "rb") as f:
        text = f.read().decode("utf-8", "surrogateescape")
    for m in RAW.finditer(text):
        yield m.group(1).encode("utf-8", "surrogateescape")
    text = RAW.sub('""', text)
    for m in PLAIN.finditer(text):
        yield unescape(m.group(1).encode("utf-8", "surrogateescape"))


def guessit_names():
    if not os.path.isdir(GUESSIT):
        return
    for dirpath, _, files in os.walk(GUESSIT):
        for name in sorted(files):
            if not name.endswith(".yml"):
                continue
            with open(os.path.join(dirpath, name), encoding="utf-8", errors="surrogateescape") as f:
                for line in f:
                    if line.startswith("? "):
                        value = line[2:].rstrip("\n")
                        if len(value) >= 2 and value[0] in "\"'" and value[-1] == value[0]:
                            value = value[1:-1]
                        if value != "__default__":
                            yield value.encode("utf-8", "surrogateescape")


def reference_requests():
    """RequestX <body> from the records' reference: "d <record> <hex body or -> ..." lines."""
    with open(os.path.join(ROOT, "tests/models/reference/requests.txt")) as f:
        for line in f:
            parts = line.split(" ", 3)
            if len(parts) >= 3 and parts[0] == "d":
                body = b"" if parts[2] == "-" else bytes.fromhex(parts[2])
                yield parts[1].encode() + b"\n" + body


def empty_records():
    """Every record's name with an empty object, so that each is reached from the start."""
    names = set()
    for rel in sorted(os.listdir(os.path.join(ROOT, "src/models"))):
        if rel.endswith(".hpp"):
            with open(os.path.join(ROOT, "src/models", rel), encoding="utf-8") as f:
                for block in re.findall(r"#define MODELS_\w+_RECORDS\(X\)((?:.*\\\n)*.*)", f.read()):
                    names.update(re.findall(r"X\((\w+)\)", block))
    for name in sorted(names):
        yield name.encode() + b"\n{}"


TMDB_CONSTANTS = {
    "kSearchMovie": "SearchMovies", "kSearchTv": "SearchTVShows", "kMovie": "MovieDetails",
    "kTv": "TVDetails", "kSeason": "TVSeasonDetails", "kEpisode": "TVEpisodeDetails",
    "kCollection": "CollectionDetails", "kPosters": "MovieImages", "kStills": "TVEpisodeImages",
}
TMDB_RECORDS = ["SearchMovies", "SearchTVShows", "MovieDetails", "MovieImages", "TVDetails", "TVImages",
                "TVSeasonDetails", "TVSeasonImages", "TVEpisodeDetails", "TVEpisodeImages", "CollectionDetails",
                "CollectionImages", "Error"]


def tmdb_answers():
    with open(os.path.join(ROOT, "tests/fake_tmdb/fake_tmdb.cpp"), encoding="utf-8") as f:
        text = f.read()
    for name, body in re.findall(r'const char\* const (k\w+) = R"\((.*?)\)"', text, re.S):
        if name in TMDB_CONSTANTS:
            yield TMDB_CONSTANTS[name].encode() + b"\n" + body.encode()
    # Every JSON text of the client's and the fake server's tests, as the error record and
    # as one of the answers picked by the text itself.
    for rel in ("tests/tmdb/client_test.cpp", "tests/fake_tmdb/fake_tmdb.cpp"):
        for lit in literals(rel):
            if lit[:1] in (b"{", b"["):
                yield b"Error\n" + lit
                pick = TMDB_RECORDS[int(hashlib.sha1(lit).hexdigest(), 16) % len(TMDB_RECORDS)]
                yield pick.encode() + b"\n" + lit


def from_tests(files, shape):
    for rel in files:
        for lit in literals(rel):
            out = shape(lit)
            if out is not None:
                yield out


def shaped_range(lit):
    if lit.startswith(b"bytes") or b"-" in lit[:12] and lit[:1].isdigit():
        return b"Range: " + lit
    if lit.startswith(b'"') or lit.startswith(b'W/"'):
        return b"If-None-Match: " + lit + b"\nIf-Range: " + lit
    if b" GMT" in lit:
        return b"If-Modified-Since: " + lit + b"\nIf-Range: " + lit + b"\nRange: bytes=0-9"
    return None


def shaped_cookie(lit):
    if b"=" in lit and b"\n" not in lit:
        return b"\nCookie: " + lit
    return None


def shaped_http(lit):
    if re.match(rb"^[A-Z]+ \S* HTTP/", lit) or lit.startswith(b"HTTP/"):
        return lit
    return None


def any_text(lit):
    return lit if lit else None


NFO_ROOTS = (b"movie", b"tvshow", b"season", b"episodedetails")


def nfo_docs():
    """The documents of the NFO tests, and each fragment of markup inside every root."""
    for rel in ("tests/pkgs/nfo/nfo_test.cpp", "tests/service/scrape/nfo_entries_test.cpp"):
        for lit in literals(rel):
            if b"<" not in lit:
                continue
            yield lit
            if not any(b"<" + r in lit for r in NFO_ROOTS):
                for r in NFO_ROOTS:
                    yield b"<" + r + b">" + lit + b"</" + r + b">"


def m3u_playlists():
    """The playlists of the IPTV tests and fixtures; a track line alone gets the header."""
    for rel in ("tests/service/iptv/parse_test.cpp", "tests/service/iptv/download_test.cpp"):
        for lit in literals(rel):
            if not lit:
                continue
            yield lit
            if b"#EXTINF" in lit and not lit.startswith(b"#EXTM3U"):
                yield b"#EXTM3U\n" + lit
    fixtures = os.path.join(ROOT, "tests/fixtures/iptv")
    for name in sorted(os.listdir(fixtures)):
        if name.endswith(".m3u"):
            with open(os.path.join(fixtures, name), "rb") as f:
                yield f.read()


SOURCES = {
    "json_records": lambda: [*reference_requests(), *empty_records()],
    "ffprobe_json": lambda: from_tests(["tests/service/ffmpeg/mediainfo_test.cpp"],
                                       lambda l: l if l[:1] == b"{" else None),
    "ffmpeg_text": lambda: from_tests(["tests/service/ffmpeg/mediainfo_test.cpp",
                                       "tests/service/ffmpeg/listings_test.cpp"], any_text),
    "range_header": lambda: from_tests(["tests/lib/web/file_answer_test.cpp"], shaped_range),
    "cookie_token": lambda: from_tests(["tests/server/request/request_test.cpp"], shaped_cookie),
    "jwt": lambda: from_tests(["tests/pkgs/jwt/jwt_test.cpp"], lambda l: b"\0" + l if l.count(b".") == 2 else None),
    "media_path": lambda: from_tests(["tests/service/storage/stores_test.cpp"],
                                     lambda l: l if l.startswith(b"/") or b"/" in l else None),
    "name_rules": lambda: [*from_tests(["tests/service/scrape/filter_test.cpp",
                                        "tests/service/scrape/catalogue_keys_test.cpp"], any_text), *guessit_names()],
    "tmdb_answers": lambda: tmdb_answers(),
    "http_request": lambda: from_tests(["tests/lib/web/server_test.cpp"], shaped_http),
    "nfo": lambda: nfo_docs(),
    "m3u": lambda: m3u_playlists(),
}


def write(out_dir, target):
    dest = os.path.join(out_dir, target)
    os.makedirs(dest, exist_ok=True)
    count = 0

    def put(data: bytes):
        nonlocal count
        path = os.path.join(dest, hashlib.sha1(data).hexdigest())
        if not os.path.exists(path):
            with open(path, "wb") as f:
                f.write(data)
            count += 1

    hand = os.path.join(ROOT, "fuzz", "seeds", target)
    if os.path.isdir(hand):
        for name in sorted(os.listdir(hand)):
            with open(os.path.join(hand, name), "rb") as f:
                put(f.read())
    for data in SOURCES.get(target, lambda: [])():
        put(data)
    return count


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    out_dir = sys.argv[1]
    targets = sys.argv[2:] or sorted(SOURCES)
    for t in targets:
        print(f"{t}: {write(out_dir, t)} seeds")


if __name__ == "__main__":
    main()
