/*
 * Implements the test HTTP client. connect_loopback opens a TCP connection to 127.0.0.1.
 * HttpConnection writes raw bytes and parses answers out of buf_, which fill tops up one recv at a
 * time. Bytes past one parsed answer stay in buf_ for the next read, so pipelined answers come out
 * in order. http_request sends one whole request with Connection: close on a new connection.
 * free_port and BusyPort get ports by binding to port 0, and wait_for_http retries a GET until any
 * answer comes.
 */
#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/support.hpp"

namespace testsupport {

namespace {

// Folds only ASCII 'A'–'Z' to lower case (adding 32, e.g. 'C' 67 becomes 'c' 99); every other byte
// must match exactly.
bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Throws on any failure after closing the socket, so no descriptor leaks. SO_RCVBUF is set before
// connect, when the TCP window is agreed.
int connect_loopback(int port, const char* source, int receive_buffer) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  if (source != nullptr) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      ::close(fd);
      throw std::runtime_error(std::string("cannot bind to ") + source);
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    throw std::runtime_error("connect failed");
  }
  // Disables Nagle's algorithm so small writes, such as a request sent in pieces, leave at once.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

// Searches in arrival order and returns the first match; all() gives every value of a repeated
// header.
std::string HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ieq(k, name)) return v;
  }
  return "";
}

bool HttpResponse::has_header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ieq(k, name)) return true;
  }
  return false;
}

std::vector<std::string> HttpResponse::all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (ieq(k, name)) out.push_back(v);
  }
  return out;
}

HttpConnection::HttpConnection(int port, const char* source, int receive_buffer)
    : fd_(connect_loopback(port, source, receive_buffer)) {}

HttpConnection::~HttpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// Loops because send may accept only part of the bytes. EINTR retries; MSG_NOSIGNAL turns a closed
// peer into an error return instead of SIGPIPE.
void HttpConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the server closed; the read that follows tells
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Waits up to timeout_ms and appends at most one recv (64 KiB) to buf_. A timeout returns false
// without marking EOF. A zero or failed recv sets eof_, after which every call returns false at
// once.
bool HttpConnection::fill(int timeout_ms) {
  if (eof_) return false;
  struct pollfd p {fd_, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return false;
  char tmp[65536];
  ssize_t n;
  do {
    n = ::recv(fd_, tmp, sizeof tmp, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buf_.append(tmp, static_cast<size_t>(n));
  return true;
}

// Recomputes the time left on each pass so all fills share one deadline; bytes that arrive
// meanwhile are kept in buf_.
bool HttpConnection::closed_within(int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!eof_) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    fill(left);
  }
  return true;
}

bool HttpConnection::readable_within(int timeout_ms) {
  if (!buf_.empty()) return true;
  return fill(timeout_ms);
}

// Loops so 1xx answers are skipped unless interim is set. The head ends at the first blank line.
// The status is characters 9–11 of the status line, as "200" in "HTTP/1.1 200 OK". A status line
// under 12 characters, or a timeout or EOF before the blank line, gives an empty answer with
// status 0.
HttpResponse HttpConnection::read(bool head_request, bool interim, int timeout_ms) {
  while (true) {
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(timeout_ms)) return {};
    }
    HttpResponse r;
    std::string head = buf_.substr(0, end);
    buf_.erase(0, end + 4);
    size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    if (status_line.size() < 12) return {};
    r.status = std::stoi(status_line.substr(9, 3));
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      // Lines without a colon are dropped; leading spaces of a value are removed, trailing ones
      // kept.
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string v = line.substr(colon + 1);
        while (!v.empty() && v.front() == ' ') v.erase(0, 1);
        r.headers.emplace_back(line.substr(0, colon), v);
      }
      pos = e + 2;
    }
    if (r.status >= 100 && r.status < 200) {
      if (interim) return r;
      continue;
    }
    // HEAD answers and 204 or 304 have no body, whatever Content-Length says.
    if (head_request || r.status == 204 || r.status == 304) return r;
    // Reads until len bytes are buffered or fill fails, so a short body comes back cut off. Bytes
    // past len stay for the next read. Without Content-Length the body is everything until EOF or
    // a timeout.
    if (r.has_header("Content-Length")) {
      size_t len = std::stoul(r.header("Content-Length"));
      while (buf_.size() < len) {
        if (!fill(timeout_ms)) break;
      }
      r.body = buf_.substr(0, len);
      buf_.erase(0, std::min(len, buf_.size()));
    } else {
      while (fill(timeout_ms)) {
      }
      r.body = std::move(buf_);
      buf_.clear();
    }
    return r;
  }
}

// Content-Length is added only when the caller gave neither it nor Transfer-Encoding, and then for
// any body or for POST or PUT; an empty POST gets "Content-Length: 0". Connection: close lets a
// body without length be read to EOF.
HttpResponse http_request(int port, std::string_view method, std::string_view target,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          std::string_view body, int timeout_ms) {
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                    std::to_string(port) + "\r\n";
  bool have_length = false;
  for (const auto& [k, v] : headers) {
    if (ieq(k, "Content-Length") || ieq(k, "Transfer-Encoding")) have_length = true;
    req += k + ": " + v + "\r\n";
  }
  if (!have_length && (!body.empty() || method == "POST" || method == "PUT")) {
    req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  req += "Connection: close\r\n\r\n";
  req += body;
  HttpConnection c(port);
  c.send(req);
  return c.read(method == "HEAD", false, timeout_ms);
}

// The kernel picks an unused port for port 0, read back by getsockname. Closing the socket frees
// the port, so another process may take it before it is used.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// The listening socket, kept open until the destructor, holds the port so a server cannot bind it.
BusyPort::BusyPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 1) != 0) {
    throw std::runtime_error("cannot hold a port");
  }
  socklen_t len = sizeof a;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

BusyPort::~BusyPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> BusyPort::last_lines() const {
  std::string addr = "127.0.0.1:" + std::to_string(port_);
  return {"INFO Server addr=" + addr,
          "ERROR runApp: !BADKEY=\"listen tcp " + addr + ": bind: address already in use\""};
}

// Any status other than 0 counts, error statuses included. A refused connect throws in
// HttpConnection and counts as no answer. Retries every 50 ms.
bool wait_for_http(int port, std::string_view target, int timeout_ms) {
  auto answers = [&] {
    try {
      return http_request(port, "GET", target).status != 0;
    } catch (const std::exception&) {
      return false;
    }
  };
  return static_cast<bool>(
      WaitFor(answers, std::chrono::milliseconds(timeout_ms), "an HTTP answer", std::chrono::milliseconds(50)));
}

}  // namespace testsupport
