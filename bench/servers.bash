# Shared by the benchmark scripts that start servers: a scratch folder and the processes
# started into it, both gone when the script ends, a free loopback port, waiting for a
# server to answer, the media server started on the scratch store (with a library or
# without), stopped and signed in to, and a wrk measurement. Sourced, never run:
# scripts/bench runs only bench/*.sh.
work=$(mktemp -d)
store=${store:-$work/store}  # a script may set it first
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work" "$store"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }
wait_http() {
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/" && return 0
    sleep 0.1
  done
  echo "server on port $1 did not start" >&2
  exit 1
}

# Starts the real server ($1) on a free port, its store in $store and its temporary folder
# in $work (the first start makes both databases), sets port and server_pid, and waits until
# it answers. The administrator's password is "bench-password".
start_mediaserver() {
  port=$(free_port)
  MEDIA_INIT_PASSWORD=bench-password "$1" --addr 127.0.0.1 --port "$port" --store "$store" --tmp "$work/tmp" \
    >>"$work/server.out" 2>>"$work/server.err" &
  server_pid=$!
  pids+=("$server_pid")
  wait_http "$port"
}
# Prints "<requests/s> <p99 in ms>" of one wrk run at $conns connections for $duration
# seconds; any answer that is not 2xx or 3xx ends the script.
measure() {
  local threads=2
  [ "$conns" -lt 2 ] && threads=1
  wrk -t"$threads" -c"$conns" -d"${duration}s" --latency "$@" | python3 -c '
import re, sys
text = sys.stdin.read()
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
m = re.search(r"^\s+99%\s+([\d.]+)(us|ms|s)\s*$", text, re.M)
scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)]
errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
if errors:
    sys.exit("unexpected answers: " + errors.group(1))
print(rps, float(m.group(1)) * scale)'
}
# Ends the server that start_mediaserver started last; rows for the next start go in then.
stop_server() { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; }
# Prints the administrator's session token; ends the script when sign-in fails.
sign_in() {
  local t
  t=$(curl -s -X POST -H 'Content-Type: application/json' -d '{"username":"admin","password":"bench-password"}' \
    "http://127.0.0.1:$port/api/action/login" | jq -r .data.token)
  [ -n "$t" ] && [ "$t" != null ] || { echo "sign-in failed" >&2; exit 1; }
  echo "$t"
}

# Starts the real server ($1) with library 1, a movie library at the folder $2 that the
# administrator sees, and signs in (token). The first start creates the databases; the
# library and its link go in before the second, which loads them.
start_with_library() {
  start_mediaserver "$1"
  stop_server
  sqlite3 "$store/db/db.db" \
    "INSERT INTO j_media(id, uid, name, type, path, created_at, updated_at)
       VALUES(1, 'bench', 'Bench', 'movie', '$2', datetime('now'), datetime('now'));
     INSERT INTO j_media_user(media_id, user_id) SELECT 1, id FROM j_user WHERE name='admin';"
  start_mediaserver "$1"
  token=$(sign_in)
}
