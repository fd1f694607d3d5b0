// The loop of one connection: requests read with their deadlines and limits, checked for
// unambiguous framing, handed to the handler and answered. This is the one file of the
// project that includes Beast's parser; its implementation is compiled once in
// beast_src.cpp.
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdio>
#include <ctime>
#include <optional>

#include "lib/text/strconv.hpp"
#include "lib/text/timefmt.hpp"
#include "lib/web/connection.hpp"
#include "lib/web/socket_io.hpp"
#include "lib/web/url.hpp"

namespace lib::web::detail {

namespace beast = boost::beast;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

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
bool make_request(SocketWriter& out, http::request<http::string_body>& msg, Request& req) {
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
    send_refusal(out, 400, "400 Bad Request");
    return false;
  }
  req.path = std::move(*path);
  req.query = parse_query(req.raw_query);
  for (const auto& f : msg) {
    std::string_view name(f.name_string().data(), f.name_string().size());
    std::string_view value(f.value().data(), f.value().size());
    req.headers.add(name, value);
  }
  req.body = std::move(msg.body());
  return true;
}

struct Refusal {
  unsigned status;
  std::string_view text;
};

// The codings of every Transfer-Encoding field in order, the fields' lists joined.
std::vector<std::string_view> transfer_codings(const http::request<http::string_body>& m, bool& present) {
  std::vector<std::string_view> out;
  present = false;
  for (const auto& f : m) {
    std::string_view name(f.name_string().data(), f.name_string().size());
    if (!iequals(name, "Transfer-Encoding")) continue;
    present = true;
    std::string_view list(f.value().data(), f.value().size());
    while (true) {
      size_t comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
      while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
      if (!item.empty()) out.push_back(item);
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  return out;
}

// A request whose length the server and a proxy in front of it could read differently is
// refused before its body is read, and the connection closes: otherwise the bytes of a body
// could run as a second request that the proxy never saw. The parser reads a body as
// chunked only when chunked is the last coding, and as empty when no coding is chunked.
std::optional<Refusal> framing_refusal(const http::request<http::string_body>& m) {
  constexpr Refusal kBad{400, "400 Bad Request"};
  size_t hosts = 0;
  for (const auto& f : m) {
    if (iequals(std::string_view(f.name_string().data(), f.name_string().size()), "Host")) ++hosts;
  }
  if (hosts > 1) return kBad;
  if (hosts == 0 && m.version() >= 11) return Refusal{400, "400 Bad Request: missing required Host header"};
  bool present = false;
  std::vector<std::string_view> codings = transfer_codings(m, present);
  if (!present) return std::nullopt;
  // HTTP/1.0 has no transfer codings: a 1.0 proxy would read the body by its length.
  if (m.version() < 11) return kBad;
  if (codings.empty() || !iequals(codings.back(), "chunked")) return kBad;
  codings.pop_back();
  for (std::string_view c : codings) {
    if (iequals(c, "chunked")) return kBad;  // chunked twice
  }
  // Codings under chunked (gzip, chunked) are known to the client; this server decodes none.
  if (!codings.empty()) return Refusal{501, "501 Not Implemented"};
  return std::nullopt;
}

// A parse error of the request itself, as opposed to the peer closing or going silent.
bool malformed(const error_code& ec) {
  if (ec.category() != error_code(http::error::bad_target).category()) return false;
  return ec != http::error::end_of_stream && ec != http::error::partial_message && ec != http::error::short_read;
}

// A body at least this large leaves memory behind when it is freed.
constexpr size_t kLargeBody = 64 * 1024;

struct Peer {
  std::string remote;
  bool loopback;
};

// Reads and answers one request; false when the connection is to close. large: the request
// brought a large body (or buffered one), whose memory is worth giving back.
bool serve_one(Server::Shared& sh, int fd, DeadlineStream& stream, SocketWriter& out, beast::flat_buffer& buffer,
               const Peer& peer, ConnRecord& rec, bool& first, bool& large) {
  const Limits& lim = sh.options.limits;
  // The first request's first byte comes soon after the connection or never; later ones
  // wait for the keep-alive time.
  auto wait = first ? lim.first_byte_timeout : lim.idle_timeout;
  first = false;
  if (buffer.size() == 0 && !wait_fd(fd, POLLIN, Clock::now() + wait)) return false;

  http::request_parser<http::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(std::min<size_t>(lim.header_bytes, UINT32_MAX)));
  parser.body_limit(lim.body_bytes);
  Clock::time_point started = Clock::now();
  stream.deadline_at(started + lim.header_timeout);
  error_code ec;
  http::read_header(stream, buffer, parser, ec);
  if (ec == http::error::header_limit) {
    send_refusal(out, 431, "431 Request Header Fields Too Large");
    return false;
  }
  if (ec == http::error::body_limit) {
    send_refusal(out, 413, "413 Request Entity Too Large");
    return false;
  }
  if (ec) {
    // A closed or silent peer gets no answer; a malformed request gets 400.
    if (malformed(ec)) send_refusal(out, 400, "400 Bad Request");
    return false;
  }
  // From here on a request is in progress, and the connection is not closed to make room.
  if (!begin_request(rec)) return false;
  if (auto refusal = framing_refusal(parser.get())) {
    send_refusal(out, refusal->status, refusal->text);
    return false;
  }
  if (!parser.is_done()) {
    auto& m = parser.get();
    auto expect = m[http::field::expect];
    if (m.version() >= 11 && iequals(std::string_view(expect.data(), expect.size()), "100-continue")) {
      if (!out.write("HTTP/1.1 100 Continue\r\n\r\n")) return false;
    }
    stream.deadline_per_read(lim.body_timeout);
    http::read(stream, buffer, parser, ec);
    large = parser.get().body().size() >= kLargeBody || buffer.capacity() >= kLargeBody;
    if (ec == http::error::body_limit) {
      send_refusal(out, 413, "413 Request Entity Too Large");
      return false;
    }
    if (ec) {
      if (malformed(ec)) send_refusal(out, 400, "400 Bad Request");
      return false;
    }
  }

  http::request<http::string_body> msg = parser.release();
  bool keep_alive = msg.keep_alive();
  Request req;
  req.remote = peer.remote;
  req.peer_loopback = peer.loopback;
  if (!make_request(out, msg, req)) return false;

  Response res;
  try {
    sh.handler(req, res);
  } catch (const std::exception& e) {
    report_failure(sh, req, e.what());
    res = Response{};
    res.status = 500;
  } catch (...) {
    report_failure(sh, req, "unknown exception");
    res = Response{};
    res.status = 500;
  }
  keep_alive = keep_alive && !res.close;
  // Logged before the answer leaves: once a client has its answer, the line is written.
  if (sh.options.request_log) log_request(sh, req, res.status, Clock::now() - started);
  bool sent = send_response(out, res, req.method == Method::Head, keep_alive, req.version < 11);
  if (!sent || !keep_alive) return false;
  end_request(sh, rec);
  return true;
}

}  // namespace

void memory_used_by_large_body(Server::Shared& sh) {
  sh.trim_pending.store(true);
  (void)trim_if_due(sh);
}

int trim_if_due(Server::Shared& sh) {
  if (!sh.trim_pending.load()) return 0;
  int64_t now = now_ns();
  int64_t last = sh.last_trim_ns.load();
  int64_t due = last + std::chrono::nanoseconds(kTrimInterval).count();
  if (now < due) return static_cast<int>((due - now) / 1'000'000 + 1);
  // One thread trims; a large body freed after the flag is cleared sets it again.
  if (!sh.last_trim_ns.compare_exchange_strong(last, now)) return 0;
  sh.trim_pending.store(false);
  (void)::malloc_trim(0);
  return 0;
}

bool begin_request(ConnRecord& rec) {
  uint8_t idle = ConnRecord::Idle;
  return rec.state.compare_exchange_strong(idle, ConnRecord::Busy, std::memory_order_acq_rel);
}

void end_request(Server::Shared& sh, ConnRecord& rec) {
  rec.idle_since_ns.store(now_ns(), std::memory_order_relaxed);
  rec.answered.store(true, std::memory_order_relaxed);
  // Sequentially consistent, like the accept loop's announcement before it looks at the
  // states: either it sees this connection idle, or this sees it waiting.
  rec.state.store(ConnRecord::Idle);
  if (sh.accept_waiting.load()) {
    // The accept loop waits for a connection to make room: this one may now.
    std::lock_guard lk(sh.mx);
    sh.cv.notify_all();
  }
}

void serve_connection(Server::Shared& sh, int fd, const sockaddr_storage& peer, ConnRecord& rec) {
  DeadlineStream stream(fd);
  SocketWriter out(fd, sh.options.limits.write_timeout);
  const Peer who{addr_text(peer), is_loopback(peer)};
  bool first = true;
  bool large_at_end = false;
  {
    beast::flat_buffer buffer;
    while (true) {
      bool large = false;
      bool more = serve_one(sh, fd, stream, out, buffer, who, rec, first, large);
      if (!more) {
        large_at_end = large;
        break;
      }
      if (large) {
        buffer.shrink_to_fit();
        memory_used_by_large_body(sh);
      }
    }
  }
  if (large_at_end) memory_used_by_large_body(sh);
}

}  // namespace lib::web::detail
