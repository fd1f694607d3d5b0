"""Sends mutated JSON bodies to the POST routes of a running server, as a fuzzer would:
broken syntax, deep nesting, long texts, many members, sizes up to the 1 MiB body cap.
Used by bench/memory.sh (never run on its own by scripts/bench).

    python3 bench/mutated_bodies.py PORT TOKEN COUNT [WORKERS]

Every body and the order they are sent in come from a fixed seed, so runs compare.
Loopback only; the run ends after COUNT requests."""

import json
import multiprocessing
import random
import socket
import sys

# Routes that take a JSON body. The account's own password and the accounts' update are
# left out: a mutated body that happened to be valid would change the signing-in account.
# Sign-in has no password, so that no body waits for a password hash.
ROUTES = [
    ("/api/action/login", {"username": "no-such-account", "password": ""}),
    ("/api/music/1", {"path": "/1/Album", "page": 1, "pageSize": 20}),
    ("/api/music-list", {"name": "list", "id": 1}),
    ("/api/music-list/1", {"name": "renamed"}),
    ("/api/music-data/add", {"listId": 1, "path": "/1/a.mp3"}),
    ("/api/music-data/del", {"listId": 1, "id": 1}),
    ("/api/manga/1", {"path": "/1/Alpha"}),
    ("/api/manga/1/image", {"path": "/1/Alpha/01"}),
    ("/api/tv/1", {"path": "/1/show"}),
    ("/api/movie/1", {"path": "/1", "sort": "name"}),
    ("/api/file/basic/list/", {"filter": "dir", "path": "/nonexistent"}),
    ("/api/users/create", {"name": "", "password": "short", "displayName": "x"}),
    ("/api/search", {"keyword": "x", "page": 1}),
]
MAX_BODY = 1 << 20


def deep(rng, limit):
    n = rng.choice([100, 1000, 9999, 10001, 50000, 200000, limit // 2])
    n = min(n, limit // 2)
    kind = rng.random()
    if kind < 0.6:
        return "[" * n + "]" * n
    if kind < 0.9:
        return '{"a":' * n + "1" + "}" * n
    return "[" * n  # never closed


def mutate(rng, seed):
    text = json.dumps(seed)
    r = rng.random()
    if r < 0.35:  # bytes flipped, inserted and dropped
        b = bytearray(text.encode())
        for _ in range(rng.randint(1, 8)):
            op = rng.random()
            i = rng.randrange(len(b) + 1)
            if op < 0.4 and i < len(b):
                b[i] = rng.randrange(256)
            elif op < 0.7:
                b[i:i] = bytes([rng.choice(b'{}[]",:\\0123456789aeflnrstu \x00\xff')])
            elif i < len(b):
                del b[i]
        return bytes(b)
    if r < 0.55:  # a member nested deeply
        key = rng.choice(list(seed.keys()))
        body = text.replace(json.dumps(key) + ": ", json.dumps(key) + ": " + deep(rng, MAX_BODY - 200) + ",", 1)
        return body.encode()[:MAX_BODY]
    if r < 0.7:  # a long text
        key = rng.choice(list(seed.keys()))
        s = dict(seed)
        s[key] = "x" * rng.choice([1000, 60000, 500000, MAX_BODY - 100])
        return json.dumps(s).encode()[:MAX_BODY]
    if r < 0.8:  # many members
        s = dict(seed)
        for i in range(rng.choice([100, 5000, 40000])):
            s["k%d" % i] = i
        return json.dumps(s).encode()[:MAX_BODY]
    if r < 0.9:  # a long array
        s = dict(seed)
        s[rng.choice(list(seed.keys()))] = list(range(rng.choice([1000, 100000])))
        return json.dumps(s).encode()[:MAX_BODY]
    return text.encode()[: rng.randrange(len(text) + 1)]  # cut short


def bodies(seed):
    rng = random.Random(seed)
    out = []
    for _ in range(600):
        path, s = rng.choice(ROUTES)
        out.append((path, mutate(rng, s)))
    return out


def read_answer(sock, buf):
    while b"\r\n\r\n" not in buf:
        chunk = sock.recv(65536)
        if not chunk:
            return None, b""
        buf += chunk
    head, _, rest = buf.partition(b"\r\n\r\n")
    length = 0
    close = False
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
        if name.strip().lower() == b"connection" and value.strip().lower() == b"close":
            close = True
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            return None, b""
        rest += chunk
    return (None if close else True), rest[length:]


def worker(args):
    port, token, count, index = args
    pool = bodies(1000 + index)
    rng = random.Random(index)
    sock, buf = None, b""
    for _ in range(count):
        path, body = rng.choice(pool)
        if sock is None:
            sock = socket.create_connection(("127.0.0.1", port))
            buf = b""
        req = (
            "POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: auth=%s\r\nContent-Type: application/json\r\n"
            "Content-Length: %d\r\n\r\n" % (path, token, len(body))
        ).encode() + body
        try:
            sock.sendall(req)
            keep, buf = read_answer(sock, buf)
        except OSError:
            keep = None
        if keep is None:
            sock.close()
            sock = None
    if sock is not None:
        sock.close()


def main():
    port, token, count = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
    workers = int(sys.argv[4]) if len(sys.argv) > 4 else 16
    per = count // workers
    with multiprocessing.Pool(workers) as p:
        p.map(worker, [(port, token, per, i) for i in range(workers)])


if __name__ == "__main__":
    main()
