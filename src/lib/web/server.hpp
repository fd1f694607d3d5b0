// The HTTP/1.1 server: a listening socket and a few event-loop threads that accept
// connections behind a total and a per-address cap, read and parse requests with deadlines,
// size limits and a minimum rate, and write the answers. Handlers run on a bounded pool of
// threads (of a set stack size) and hand their answer back; requests that may wait for
// seconds run on a second bounded pool, so that they cannot hold every thread of the first.
// An open connection costs memory only: no thread waits for it.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/error/error.hpp"
#include "lib/web/http.hpp"

namespace lib::web {

// Every limit of the server, each with the reason for its value. Tests inject small ones.
struct Limits {
  // Request line and fields (431): far beyond any browser's, small enough to hold in memory
  // for every connection at once.
  size_t header_bytes = 16 * 1024;
  // Request body (413): the largest API body is a few kilobytes; nothing is uploaded.
  size_t body_bytes = 1 << 20;
  // From accept to the first byte of the first request: a browser sends at once, and a
  // connection that sends nothing only holds a slot.
  std::chrono::milliseconds first_byte_timeout{10'000};
  // From a request's first byte to its last header field.
  std::chrono::milliseconds header_timeout{60'000};
  // While a request is being sent or an answer taken, the connection moves at least
  // min_rate bytes a second over each rate_window, or closes: the per-gap limits alone let
  // a peer hold its slot for good with one byte just inside each gap. 512 bytes a second
  // is far below any link that plays media; a player that pauses for a window is cut as
  // by write_timeout, and asks again with a Range request when it resumes.
  size_t min_rate = 512;
  std::chrono::milliseconds rate_window{30'000};
  // Between two pieces of a body: a body that keeps moving may take as long as it needs.
  std::chrono::milliseconds body_timeout{60'000};
  // Keep-alive wait for the next request after an answer.
  std::chrono::milliseconds idle_timeout{120'000};
  // Without write progress, the connection closes: a peer that takes no byte of an answer
  // for this long has gone or does not read, and holds its slot meanwhile. An answer that
  // keeps moving has no limit; a player paused for longer asks again with a Range request.
  std::chrono::milliseconds write_timeout{60'000};
  // Connections open at once. When all are open, the one that has gone longest without a
  // request in progress is closed to make room; when every one has a request in progress,
  // further connections wait in the listen backlog.
  // A waiting connection holds no thread, only its socket and a few kilobytes; the cap
  // keeps that within memory and the descriptor limit.
  size_t max_connections = 16384;
  // Connections open at once from one client address, so that a few devices cannot take
  // every slot (a reverse proxy is one address). At the cap, that address's connection
  // longest without a request in progress makes room; when every one has a request in
  // progress, the new one closes.
  size_t max_per_address = 128;
  // Threads that run handlers: each request holds one from its complete body to its
  // answer. A handler reads memory and the databases and seldom waits for long; further
  // requests wait in a queue. 0: twice the processors, at least 4.
  size_t request_threads = 0;
  // Threads for the requests that may wait for seconds (a segment being made, a
  // transcoding start, a probe, a download): a few players cannot take the pool above.
  size_t slow_threads = 64;
  // Threads that send file bodies the socket did not take at once: a read from a slow disk
  // waits on one of them, never on an event loop.
  size_t file_threads = 8;
};

// Raises the soft limit of open descriptors to the hard limit, so that max_connections (each
// connection may also hold an open file) is reachable under a service manager's default
// soft limit of 1024.
void raise_open_file_limit();

// Fixes glibc's allocation thresholds, before any thread starts. With its dynamic ones, after
// large request bodies handled on many pool threads at once, the top of each thread's heap
// keeps their peak for good (a trim does not reach it). Fixed, a heap gives back what lies
// free above 1 MiB at its top, and the server trims the rest (see
// memory_used_by_large_body); blocks up to 32 MiB, as before, come from the heaps.
void set_memory_thresholds();

struct ServerOptions {
  Limits limits;
  // Development mode: one line per request on log_out.
  bool request_log = false;
  std::FILE* log_out = stdout;
  // Where a handler's failure is reported.
  std::FILE* error_out = stderr;
  // Whether a request goes to the pool of requests that may wait for long (none when
  // unset). Called on an event loop: it only looks at the request.
  std::function<bool(const Request&)> slow_request;
};

// Answers one request, on a pool thread. An exception escaping it is answered 500 with an
// empty body.
using RequestHandler = std::function<void(const Request&, Response&)>;

class Server {
 public:
  // Binds and listens on "host:port": the host a bracketed IPv6 address, an IPv4 address, a
  // host name, or empty for every interface. Errors read "listen tcp <addr>: <step>:
  // <reason>" ("listen tcp 0.0.0.0:8990: bind: address already in use").
  static Result<std::unique_ptr<Server>> listen(std::string_view addr, RequestHandler handler,
                                                ServerOptions options = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The bound port (useful after listening on port 0).
  int port() const;

  // Runs the event loops until the listening socket fails or stop() is called, and every
  // connection has ended; returns the error in the first case and no error in the second.
  Status serve();

  // Ends serve(): no connection is accepted any more, connections without a request in
  // progress close, and the others close after their answer.
  void stop();

  // Connections currently open (those included that are closing).
  size_t active_connections() const;
  // Open connections without a request in progress: those an address at its cap may lose.
  size_t idle_connections() const;

  struct Shared;

 private:
  explicit Server(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

}  // namespace lib::web
