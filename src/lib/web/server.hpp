// The HTTP/1.1 server: a listening socket, an accept loop behind a total and a per-address
// connection cap, and one thread per connection (of a set stack size) that reads requests
// with deadlines and size limits, hands each to the handler and writes the answer. Handlers
// may block for as long as they need.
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
  size_t max_connections = 1024;
  // Connections open at once from one client address, so that a few devices cannot take
  // every slot (a reverse proxy is one address). At the cap, that address's connection
  // longest without a request in progress, among those already answered, makes room; when
  // it has none, the new one closes.
  size_t max_per_address = 128;
};

// Raises the soft limit of open descriptors to the hard limit, so that max_connections (each
// connection may also hold an open file) is reachable under a service manager's default
// soft limit of 1024.
void raise_open_file_limit();

// Fixes glibc's allocation thresholds, before any thread starts. With its dynamic ones, after
// large request bodies read on many connection threads at once, the top of each thread's
// heap keeps their peak for good (a trim does not reach it). Fixed, a heap gives back what
// lies free above 1 MiB at its top, and the connection loop trims the rest (see
// memory_used_by_large_body); blocks up to 32 MiB, as before, come from the heaps.
void set_memory_thresholds();

struct ServerOptions {
  Limits limits;
  // Development mode: one line per request on log_out.
  bool request_log = false;
  std::FILE* log_out = stdout;
  // Where a handler's failure is reported.
  std::FILE* error_out = stderr;
};

// Answers one request. An exception escaping it is answered 500 with an empty body.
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

  // Accepts connections until the listening socket fails or stop() is called; returns the
  // error in the first case and no error in the second.
  Status serve();

  // Ends serve(): the listening socket is shut down. Open connections finish on their own.
  void stop();

  // Connections currently open (their threads included that are closing).
  size_t active_connections() const;

  struct Shared;

 private:
  Server(int fd, std::shared_ptr<Shared> shared);
  int fd_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace lib::web
