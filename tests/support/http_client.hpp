// A minimal HTTP/1.1 client for tests: raw bytes over a loopback socket, so tests can send
// exactly what they mean (malformed requests, pipelining, half-sent headers).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

struct HttpResponse {
  int status = 0;  // 0: no answer (the connection closed or timed out)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of a header (names without regard to case), "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  std::vector<std::string> all(std::string_view name) const;
};

class HttpConnection {
 public:
  // Connects to 127.0.0.1:port (throws when that fails), from the loopback address source
  // when given ("127.0.0.2"), with a receive buffer of that many bytes when above 0.
  explicit HttpConnection(int port, const char* source = nullptr, int receive_buffer = 0);
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  void send(std::string_view bytes);
  // Reads one answer. head_request: the answer has no body whatever its length says.
  // interim: return a 1xx answer instead of skipping it. timeout_ms bounds each wait.
  HttpResponse read(bool head_request = false, bool interim = false, int timeout_ms = 10'000);
  // True when the peer closed the connection (reads EOF) within timeout_ms.
  bool closed_within(int timeout_ms);
  // True when bytes arrive within timeout_ms (they stay buffered for read()).
  bool readable_within(int timeout_ms);
  int fd() const { return fd_; }

 private:
  bool fill(int timeout_ms);
  int fd_ = -1;
  std::string buf_;
  bool eof_ = false;
};

// One request on a fresh connection:
//   http_request(port, "GET", "/api/user", {{"Cookie", "auth=..."}}, body)
// Host and Content-Length (when there is a body or the method is POST) are added.
// timeout_ms bounds the wait for the answer (routes that wait on purpose need more).
HttpResponse http_request(int port, std::string_view method, std::string_view target,
                          const std::vector<std::pair<std::string, std::string>>& headers = {},
                          std::string_view body = {}, int timeout_ms = 10'000);

// A free TCP port on 127.0.0.1 (bound and released; good enough for tests).
int free_port();

// A port on 127.0.0.1 that stays taken (a listening socket) while the value lives: a server
// started on it runs its whole start-up and then fails to listen, so the process ends.
class BusyPort {
 public:
  BusyPort();
  ~BusyPort();
  BusyPort(const BusyPort&) = delete;
  BusyPort& operator=(const BusyPort&) = delete;
  int port() const { return port_; }
  // The server options that point at it.
  std::vector<std::string> args() const { return {"--addr", "127.0.0.1", "--port", std::to_string(port_)}; }
  // The two lines such a start ends with before "end", without their time stamps.
  std::vector<std::string> last_lines() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Polls GET target until any answer arrives or timeout_ms passes.
bool wait_for_http(int port, std::string_view target, int timeout_ms);

}  // namespace testsupport
