// The HTTP/1.1 server: a listening socket, an accept loop behind a connection cap, and one
// thread per connection that reads requests with deadlines and size limits, hands each to
// the handler and writes the answer. Handlers may block for as long as they need.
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

// Every limit and time limit of a connection.
struct Limits {
  size_t header_bytes = 16 * 1024;                       // request line and fields (431)
  size_t body_bytes = 1 << 20;                           // request body (413)
  std::chrono::milliseconds header_timeout{60'000};      // from a request's first byte to its last field
  std::chrono::milliseconds body_timeout{60'000};        // between two pieces of a body
  std::chrono::milliseconds idle_timeout{120'000};       // keep-alive wait for the next request
  size_t max_connections = 1024;                         // further connections wait in the backlog
};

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

  // Connections currently open.
  size_t active_connections() const;

  struct Shared;

 private:
  Server(int fd, std::shared_ptr<Shared> shared);
  int fd_;
  std::shared_ptr<Shared> shared_;
};

}  // namespace lib::web
