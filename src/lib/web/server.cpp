// The connection loop. This is the one file of the project that includes Beast's parser;
// its implementation is compiled once in beast_src.cpp.
#include "lib/web/server.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include "lib/text/strconv.hpp"
#include "lib/text/timefmt.hpp"
#include "lib/web/file_answer.hpp"
#include "lib/web/url.hpp"

namespace lib::web {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

struct Server::Shared {
  RequestHandler handler;
  ServerOptions options;
  std::string addr_text;  // for accept errors
  std::mutex mx;
  std::condition_variable cv;
  size_t active = 0;
  bool stopping = false;
  std::atomic<int> port{0};
};

namespace {

// ------------------------------------------------------------------ socket reads

// Milliseconds left until a deadline, rounded up; 0 once it has passed.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

// Waits until fd is ready for the events or the deadline passes (false then). A deadline
// of max() waits without limit.
bool wait_fd(int fd, short events, Clock::time_point deadline) {
  while (true) {
    int timeout = deadline == Clock::time_point::max() ? -1 : remaining_ms(deadline);
    struct pollfd p {fd, events, 0};
    int r = ::poll(&p, 1, timeout);
    if (r > 0) return true;
    if (r == 0) {
      if (timeout < 0) continue;
      return false;
    }
    if (errno != EINTR) return true;  // let the following call report the error
  }
}

// A SyncReadStream over a non-blocking socket whose reads end at a deadline: either one
// fixed point in time (the request header) or a fresh interval per read (a body, which
// may take as long as it needs while it keeps moving).
class DeadlineStream {
 public:
  explicit DeadlineStream(int fd) : fd_(fd) {}

  void deadline_at(Clock::time_point t) {
    fixed_ = t;
    per_read_ = {};
  }
  void deadline_per_read(std::chrono::milliseconds d) {
    fixed_.reset();
    per_read_ = d;
  }

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, error_code& ec) {
    ec = {};
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      net::mutable_buffer b = *it;
      if (b.size() > 0) return read_into(static_cast<char*>(b.data()), b.size(), ec);
    }
    return 0;
  }

 private:
  size_t read_into(char* p, size_t n, error_code& ec) {
    Clock::time_point deadline = fixed_ ? *fixed_ : Clock::now() + per_read_;
    while (true) {
      ssize_t got = ::recv(fd_, p, n, 0);
      if (got > 0) return static_cast<size_t>(got);
      if (got == 0) {
        ec = net::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ec = error_code(errno, boost::system::system_category());
        return 0;
      }
      if (!wait_fd(fd_, POLLIN, deadline)) {
        ec = net::error::timed_out;
        return 0;
      }
    }
  }

  int fd_;
  std::optional<Clock::time_point> fixed_;
  std::chrono::milliseconds per_read_{0};
};

// ------------------------------------------------------------------ socket writes

// Writes everything; response bodies have no deadline (a paused player keeps its
// connection), dead peers are found by TCP keep-alive. False when the peer is gone.
bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put > 0) {
      p += put;
      n -= static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_fd(fd, POLLOUT, Clock::time_point::max());
      continue;
    }
    return false;
  }
  return true;
}

bool write_all(int fd, std::string_view s) { return write_all(fd, s.data(), s.size()); }

bool send_file_range(int sock, int file, int64_t offset, int64_t length) {
  off_t off = static_cast<off_t>(offset);
  while (length > 0) {
    size_t chunk = static_cast<size_t>(std::min<int64_t>(length, 1 << 30));
    ssize_t sent = ::sendfile(sock, file, &off, chunk);
    if (sent > 0) {
      length -= sent;
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_fd(sock, POLLOUT, Clock::time_point::max());
      continue;
    }
    return false;  // an error, or the file became shorter than announced
  }
  return true;
}

// ------------------------------------------------------------------ answers

std::string_view reason(unsigned status) {
  std::string_view r = http::obsolete_reason(static_cast<http::status>(status));
  return r == "<unknown-status>" ? std::string_view{} : r;
}

bool body_allowed(unsigned status) { return !(status < 200 || status == 204 || status == 304); }

// Header values come from handlers; a CR or LF in one would split the answer.
void append_field(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  for (char c : value) out += (c == '\r' || c == '\n' || c == '\0') ? ' ' : c;
  out += "\r\n";
}

std::string head_of(const Response& res, int64_t length, bool keep_alive, bool http10) {
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + std::string(reason(res.status)) + "\r\n";
  bool have_date = false;
  for (const auto& [k, v] : res.headers.items) {
    if (iequals(k, "Content-Length") || iequals(k, "Connection") || iequals(k, "Transfer-Encoding")) continue;
    if (iequals(k, "Date")) have_date = true;
    append_field(out, k, v);
  }
  if (!have_date) append_field(out, "Date", http_date(::time(nullptr)));
  if (body_allowed(res.status)) append_field(out, "Content-Length", std::to_string(length));
  if (!keep_alive) {
    append_field(out, "Connection", "close");
  } else if (http10) {
    append_field(out, "Connection", "keep-alive");
  }
  out += "\r\n";
  return out;
}

// Writes the parts in as few system calls as the socket takes. more: further bytes follow
// at once (a file range), so the kernel may hold a partial packet back.
bool write_parts(int fd, std::vector<std::string_view>& parts, bool more) {
  size_t first = 0;
  while (first < parts.size()) {
    struct iovec iov[64];
    size_t n = 0;
    for (size_t i = first; i < parts.size() && n < 64; ++i) {
      if (parts[i].empty()) continue;
      iov[n].iov_base = const_cast<char*>(parts[i].data());
      iov[n].iov_len = parts[i].size();
      ++n;
    }
    if (n == 0) break;
    struct msghdr msg {};
    msg.msg_iov = iov;
    msg.msg_iovlen = n;
    ssize_t put = ::sendmsg(fd, &msg, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (put < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait_fd(fd, POLLOUT, Clock::time_point::max());
        continue;
      }
      return false;
    }
    size_t done = static_cast<size_t>(put);
    while (first < parts.size() && done >= parts[first].size()) {
      done -= parts[first].size();
      ++first;
    }
    if (first < parts.size()) parts[first].remove_prefix(done);
  }
  parts.clear();
  return true;
}

// Sends the answer; false when the connection must close (the peer went away or a file
// body could not be sent in full).
bool send_response(int fd, const Response& res, bool head_only, bool keep_alive, bool http10) {
  bool allowed = body_allowed(res.status);
  std::vector<std::string_view> parts;
  if (const std::string* s = std::get_if<std::string>(&res.body)) {
    int64_t len = res.content_length.value_or(static_cast<int64_t>(s->size()));
    std::string head = head_of(res, len, keep_alive, http10);
    parts.push_back(head);
    if (!head_only && allowed) parts.push_back(*s);
    return write_parts(fd, parts, false);
  }
  const FileBody& fb = std::get<FileBody>(res.body);
  int64_t len = res.content_length.value_or(fb.size());
  std::string head = head_of(res, len, keep_alive, http10);
  parts.push_back(head);
  if (!head_only && allowed) {
    for (const auto& piece : fb.pieces) {
      parts.push_back(piece.text);
      if (piece.length <= 0) continue;
      if (fb.source->fd() >= 0) {
        if (!write_parts(fd, parts, true)) return false;
        if (!send_file_range(fd, fb.source->fd(), piece.offset, piece.length)) return false;
      } else {
        std::string_view bytes = fb.source->bytes();
        if (piece.offset < 0 || piece.offset + piece.length > static_cast<int64_t>(bytes.size())) return false;
        parts.push_back(bytes.substr(static_cast<size_t>(piece.offset), static_cast<size_t>(piece.length)));
      }
    }
  }
  return write_parts(fd, parts, false);
}

// An answer the engine gives on its own before a handler runs; the connection closes.
// The rest of what the client sends is read and dropped for a moment: closing a socket
// with unread bytes resets it, and the client would lose the answer.
void send_refusal(int fd, unsigned status, std::string_view text) {
  Response res;
  res.status = status;
  res.headers.set("Content-Type", "text/plain; charset=utf-8");
  res.body = std::string(text);
  if (!send_response(fd, res, false, false, false)) return;
  ::shutdown(fd, SHUT_WR);
  constexpr auto kLinger = std::chrono::milliseconds(500);
  Clock::time_point until = Clock::now() + kLinger;
  char scratch[16384];
  while (wait_fd(fd, POLLIN, until)) {
    ssize_t n = ::recv(fd, scratch, sizeof scratch, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) break;
  }
}

// ------------------------------------------------------------------ addresses

std::string addr_text(const sockaddr_storage& ss) {
  char ip[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &a->sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a->sin_port));
  }
  const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
  if (IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
    ::inet_ntop(AF_INET, &a->sin6_addr.s6_addr[12], ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a->sin6_port));
  }
  ::inet_ntop(AF_INET6, &a->sin6_addr, ip, sizeof ip);
  std::string out = "[";
  out += ip;
  out += "]:";
  out += std::to_string(ntohs(a->sin6_port));
  return out;
}

bool is_loopback(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    return (ntohl(a->sin_addr.s_addr) >> 24) == 127;
  }
  if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (IN6_IS_ADDR_LOOPBACK(&a->sin6_addr)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a->sin6_addr) && a->sin6_addr.s6_addr[12] == 127;
  }
  return false;
}

// ------------------------------------------------------------------ one connection

void log_request(const Server::Shared& sh, const Request& req, unsigned status, Clock::duration took) {
  double ms = std::chrono::duration<double, std::milli>(took).count();
  char lat[32];
  std::snprintf(lat, sizeof lat, "%10.3fms", ms);
  std::string line = "[MS] " + lib::text::log_time(::time(nullptr)) + " | " + std::to_string(status) + " | " +
                     lat + " | " + req.remote + " | " + std::string(method_name(req.method)) +
                     (req.method == Method::Other ? req.method_text : "") + " \"" +
                     loggable_target(req.path, req.raw_query) + "\"\n";
  std::fwrite(line.data(), 1, line.size(), sh.options.log_out);
  std::fflush(sh.options.log_out);
}

void report_failure(const Server::Shared& sh, const Request& req, std::string_view what) {
  // The failure's text may carry request data: control characters never reach the log raw.
  std::string text;
  lib::text::append_quoted_body(text, what, false);
  std::string line = lib::text::log_time(::time(nullptr)) + " [Recovery] handler failure: " +
                     std::string(method_name(req.method)) + " " + loggable_target(req.path, req.raw_query) +
                     ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), sh.options.error_out);
  std::fflush(sh.options.error_out);
}

// Fills the request from the parsed message; false (and an answer sent) when the target
// cannot be understood.
bool make_request(int fd, http::request<http::string_body>& msg, Request& req) {
  req.method_text = std::string(msg.method_string());
  req.method = method_from(req.method_text);
  req.version = msg.version();
  std::string_view target(msg.target().data(), msg.target().size());
  // The absolute form ("http://host/path") names the same resource.
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t auth = target.find("//") + 2;
    size_t slash = target.find('/', auth);
    size_t q = target.find('?', auth);
    if (slash == std::string_view::npos || (q != std::string_view::npos && q < slash)) {
      target = q == std::string_view::npos ? std::string_view("/") : target.substr(q);
    } else {
      target = target.substr(slash);
    }
  }
  size_t qpos = target.find('?');
  std::string_view raw_path = target.substr(0, qpos);
  if (qpos != std::string_view::npos) req.raw_query = std::string(target.substr(qpos + 1));
  if (raw_path.empty() && !req.raw_query.empty()) raw_path = "/";
  auto path = unescape_path(raw_path);
  if (!path) {
    send_refusal(fd, 400, "400 Bad Request");
    return false;
  }
  req.path = std::move(*path);
  req.query = parse_query(req.raw_query);
  bool have_host = false;
  for (const auto& f : msg) {
    std::string_view name(f.name_string().data(), f.name_string().size());
    std::string_view value(f.value().data(), f.value().size());
    if (iequals(name, "Host")) have_host = true;
    req.headers.add(name, value);
  }
  if (req.version >= 11 && !have_host) {
    send_refusal(fd, 400, "400 Bad Request: missing required Host header");
    return false;
  }
  req.body = std::move(msg.body());
  return true;
}

// A parse error of the request itself, as opposed to the peer closing or going silent.
bool malformed(const error_code& ec) {
  if (ec.category() != error_code(http::error::bad_target).category()) return false;
  return ec != http::error::end_of_stream && ec != http::error::partial_message && ec != http::error::short_read;
}

void serve_connection(const std::shared_ptr<Server::Shared>& sh, int fd, const sockaddr_storage& peer) {
  const Limits& lim = sh->options.limits;
  DeadlineStream stream(fd);
  beast::flat_buffer buffer;
  std::string remote = addr_text(peer);
  bool loopback = is_loopback(peer);

  while (true) {
    // Keep-alive: wait for the first byte of the next request.
    if (buffer.size() == 0 && !wait_fd(fd, POLLIN, Clock::now() + lim.idle_timeout)) break;

    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(std::min<size_t>(lim.header_bytes, UINT32_MAX)));
    parser.body_limit(lim.body_bytes);
    Clock::time_point started = Clock::now();
    stream.deadline_at(started + lim.header_timeout);
    error_code ec;
    http::read_header(stream, buffer, parser, ec);
    if (ec == http::error::header_limit) {
      send_refusal(fd, 431, "431 Request Header Fields Too Large");
      break;
    }
    if (ec == http::error::body_limit) {
      send_refusal(fd, 413, "413 Request Entity Too Large");
      break;
    }
    if (ec) {
      // A closed or silent peer gets no answer; a malformed request gets 400.
      if (malformed(ec)) send_refusal(fd, 400, "400 Bad Request");
      break;
    }
    if (!parser.is_done()) {
      auto& m = parser.get();
      auto expect = m[http::field::expect];
      if (m.version() >= 11 && iequals(std::string_view(expect.data(), expect.size()), "100-continue")) {
        if (!write_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) break;
      }
      stream.deadline_per_read(lim.body_timeout);
      http::read(stream, buffer, parser, ec);
      if (ec == http::error::body_limit) {
        send_refusal(fd, 413, "413 Request Entity Too Large");
        break;
      }
      if (ec) {
        if (malformed(ec)) send_refusal(fd, 400, "400 Bad Request");
        break;
      }
    }

    http::request<http::string_body> msg = parser.release();
    bool keep_alive = msg.keep_alive();
    Request req;
    req.remote = remote;
    req.peer_loopback = loopback;
    if (!make_request(fd, msg, req)) break;

    Response res;
    try {
      sh->handler(req, res);
    } catch (const std::exception& e) {
      report_failure(*sh, req, e.what());
      res = Response{};
      res.status = 500;
    } catch (...) {
      report_failure(*sh, req, "unknown exception");
      res = Response{};
      res.status = 500;
    }
    keep_alive = keep_alive && !res.close;
    // Logged before the answer leaves: once a client has its answer, the line is written.
    if (sh->options.request_log) log_request(*sh, req, res.status, Clock::now() - started);
    bool sent = send_response(fd, res, req.method == Method::Head, keep_alive, req.version < 11);
    if (!sent || !keep_alive) break;
  }
}

// ------------------------------------------------------------------ listening

struct HostPort {
  std::string host, port;
};

Result<HostPort> split_host_port(std::string_view addr) {
  auto err = [&](std::string_view why) {
    return fail("listen tcp: address " + std::string(addr) + ": " + std::string(why));
  };
  size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) return err("missing port in address");
  HostPort hp;
  if (!addr.empty() && addr[0] == '[') {
    size_t end = addr.find(']');
    if (end == std::string_view::npos) return err("missing ']' in address");
    if (end + 1 == addr.size()) return err("missing port in address");
    if (end + 1 != colon) return err(addr[end + 1] == ':' ? "too many colons in address" : "missing port in address");
    hp.host = std::string(addr.substr(1, end - 1));
    if (addr.substr(end + 1).find('[') != std::string_view::npos) return err("unexpected '[' in address");
  } else {
    hp.host = std::string(addr.substr(0, colon));
    if (hp.host.find(':') != std::string::npos) return err("too many colons in address");
    if (hp.host.find('[') != std::string::npos) return err("unexpected '[' in address");
    if (hp.host.find(']') != std::string::npos) return err("unexpected ']' in address");
  }
  hp.port = std::string(addr.substr(colon + 1));
  return hp;
}

}  // namespace

Server::Server(int fd, std::shared_ptr<Shared> shared) : fd_(fd), shared_(std::move(shared)) {}

Server::~Server() {
  stop();
  ::close(fd_);
}

int Server::port() const { return shared_->port.load(); }

size_t Server::active_connections() const {
  std::lock_guard lk(shared_->mx);
  return shared_->active;
}

Result<std::unique_ptr<Server>> Server::listen(std::string_view addr, RequestHandler handler,
                                               ServerOptions options) {
  HostPort hp = TRY(split_host_port(addr));
  int port = 0;
  if (!hp.port.empty()) {
    auto n = lib::text::ParseInt(hp.port);
    if (!n) {
      // A service name ("http") is looked up like a port number would be.
      struct servent* se = ::getservbyname(hp.port.c_str(), "tcp");
      if (!se) return fail("listen tcp: lookup tcp/" + hp.port + ": unknown port");
      port = ntohs(static_cast<uint16_t>(se->s_port));
    } else if (*n < 0 || *n > 65535) {
      return fail("listen tcp: address " + hp.port + ": invalid port");
    } else {
      port = static_cast<int>(*n);
    }
  }

  sockaddr_storage ss{};
  socklen_t len = 0;
  int family = AF_INET6;
  in_addr v4{};
  bool v4_text = !hp.host.empty() && ::inet_pton(AF_INET, hp.host.c_str(), &v4) == 1;
  // No host and 0.0.0.0 both mean every interface: one IPv6 socket that also takes IPv4
  // connections, as the standard listener opens it, so IPv6 clients reach the default
  // address too.
  bool every_interface = hp.host.empty() || (v4_text && v4.s_addr == htonl(INADDR_ANY));
  if (every_interface) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_any;
    a->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in6);
  } else if (v4_text) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr = v4;
    a->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in);
    family = AF_INET;
  } else {
    in6_addr v6;
    if (::inet_pton(AF_INET6, hp.host.c_str(), &v6) == 1) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = v6;
      a->sin6_port = htons(static_cast<uint16_t>(port));
      len = sizeof(sockaddr_in6);
    } else {
      struct addrinfo hints {};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      struct addrinfo* res = nullptr;
      int rc = ::getaddrinfo(hp.host.c_str(), nullptr, &hints, &res);
      if (rc != 0 || !res) return fail("listen tcp: lookup " + hp.host + ": no such host");
      // IPv4 first, as a listener for "tcp" prefers it.
      const addrinfo* pick = res;
      for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET) {
          pick = ai;
          break;
        }
      }
      std::memcpy(&ss, pick->ai_addr, pick->ai_addrlen);
      len = pick->ai_addrlen;
      family = pick->ai_family;
      if (family == AF_INET) {
        reinterpret_cast<sockaddr_in*>(&ss)->sin_port = htons(static_cast<uint16_t>(port));
      } else {
        reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port = htons(static_cast<uint16_t>(port));
      }
      ::freeaddrinfo(res);
    }
  }

  // Errors name the address as it was given ("0.0.0.0:8990", ":8990").
  std::string port_text = std::to_string(port);
  std::string shown = hp.host.empty() ? ":" + port_text : every_interface ? hp.host + ":" + port_text : addr_text(ss);
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 && every_interface && errno == EAFNOSUPPORT) {
    // No IPv6 on this host: every IPv4 interface.
    std::memset(&ss, 0, sizeof ss);
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_ANY);
    a->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof(sockaddr_in);
    family = AF_INET;
    fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  }
  if (fd < 0) return fail("listen tcp " + shown + ": socket: " + errno_text(errno));
  int one = 1, zero = 0;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    bool wildcard = IN6_IS_ADDR_UNSPECIFIED(&a->sin6_addr);
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, wildcard ? &zero : &one, sizeof one);
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    int e = errno;
    ::close(fd);
    return fail("listen tcp " + shown + ": bind: " + errno_text(e));
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    int e = errno;
    ::close(fd);
    return fail("listen tcp " + shown + ": listen: " + errno_text(e));
  }
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);

  auto shared = std::make_shared<Shared>();
  shared->handler = std::move(handler);
  shared->options = options;
  shared->addr_text = addr_text(bound);
  shared->port = bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                            : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
  return std::unique_ptr<Server>(new Server(fd, std::move(shared)));
}

Status Server::serve() {
  std::shared_ptr<Shared> sh = shared_;
  auto backoff = std::chrono::milliseconds(0);
  while (true) {
    {
      std::unique_lock lk(sh->mx);
      sh->cv.wait(lk, [&] { return sh->stopping || sh->active < sh->options.limits.max_connections; });
      if (sh->stopping) return {};
    }
    sockaddr_storage peer{};
    socklen_t plen = sizeof peer;
    int c = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) {
      int e = errno;
      {
        std::lock_guard lk(sh->mx);
        if (sh->stopping) return {};
      }
      if (e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM || e == EPERM) {
        // Out of descriptors or memory: not a listening failure. Wait and try again.
        backoff = backoff.count() == 0 ? std::chrono::milliseconds(5) : std::min(backoff * 2, std::chrono::milliseconds(1000));
        std::this_thread::sleep_for(backoff);
        continue;
      }
      return fail("accept tcp " + sh->addr_text + ": " + errno_text(e));
    }
    backoff = std::chrono::milliseconds(0);
    int one = 1;
    ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(c, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    {
      std::lock_guard lk(sh->mx);
      ++sh->active;
    }
    try {
      std::thread([sh, c, peer] {
        // sendfile has no MSG_NOSIGNAL: a peer that has gone would raise SIGPIPE, which
        // ends a process that does not ignore it. Blocked, the signal stays pending on this
        // thread and goes with it, and the call fails with EPIPE.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
        try {
          serve_connection(sh, c, peer);
        } catch (const std::exception& e) {
          std::fprintf(sh->options.error_out, "connection failure: %s\n", e.what());
        } catch (...) {
          std::fprintf(sh->options.error_out, "connection failure\n");
        }
        ::shutdown(c, SHUT_RDWR);
        ::close(c);
        std::lock_guard lk(sh->mx);
        --sh->active;
        sh->cv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      // No thread to be had: drop this connection, keep serving the others.
      ::close(c);
      std::lock_guard lk(sh->mx);
      --sh->active;
    }
  }
}

void Server::stop() {
  {
    std::lock_guard lk(shared_->mx);
    if (shared_->stopping) return;
    shared_->stopping = true;
  }
  shared_->cv.notify_all();
  ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace lib::web
