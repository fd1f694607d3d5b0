#include "lib/web/socket_io.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/beast/http/status.hpp>
#include <climits>
#include <ctime>

#include "lib/web/file_answer.hpp"

namespace lib::web::detail {

namespace {

// Milliseconds left until a deadline, rounded up; 0 once it has passed.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

}  // namespace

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

// ------------------------------------------------------------------ reads

size_t DeadlineStream::read_into(char* p, size_t n, boost::system::error_code& ec) {
  Clock::time_point deadline = fixed_ ? *fixed_ : Clock::now() + per_read_;
  while (true) {
    ssize_t got = ::recv(fd_, p, n, 0);
    if (got > 0) return static_cast<size_t>(got);
    if (got == 0) {
      ec = boost::asio::error::eof;
      return 0;
    }
    if (errno == EINTR) continue;
    if (!would_block(errno)) {
      ec = boost::system::error_code(errno, boost::system::system_category());
      return 0;
    }
    if (!wait_fd(fd_, POLLIN, deadline)) {
      ec = boost::asio::error::timed_out;
      return 0;
    }
  }
}

// ------------------------------------------------------------------ writes

namespace {

// Bytes written to the socket that the peer has not acknowledged yet.
int64_t unacknowledged(int fd) {
  int n = 0;
  if (::ioctl(fd, SIOCOUTQ, &n) != 0) return -1;
  return n;
}

}  // namespace

// Progress is the peer taking bytes, not this side finding room: a socket with a large
// buffer that a slow reader drains reports room only once a good part of it is free, which
// may take longer than the limit while bytes move all along. So the wait is cut into slices,
// and at each the unacknowledged bytes are counted again; the limit runs from the last slice
// at which they went down.
bool SocketWriter::wait_writable() const {
  const auto slice = std::max(std::chrono::milliseconds(1), limit_ / 8);
  Clock::time_point last_progress = Clock::now();
  int64_t queued = unacknowledged(fd_);
  while (true) {
    Clock::time_point now = Clock::now();
    if (now - last_progress >= limit_) return false;
    Clock::time_point until = std::min(now + slice, last_progress + limit_);
    if (wait_fd(fd_, POLLOUT, until)) return true;
    int64_t q = unacknowledged(fd_);
    if (q < queued) last_progress = Clock::now();
    queued = q;
  }
}

bool SocketWriter::write(std::string_view s) {
  const char* p = s.data();
  size_t n = s.size();
  while (n > 0) {
    ssize_t put = ::send(fd_, p, n, MSG_NOSIGNAL);
    if (put > 0) {
      p += put;
      n -= static_cast<size_t>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && would_block(errno) && wait_writable()) continue;
    return false;
  }
  return true;
}

bool SocketWriter::write_parts(std::vector<std::string_view>& parts, bool more) {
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
    ssize_t put = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (put < 0) {
      if (errno == EINTR) continue;
      if (would_block(errno) && wait_writable()) continue;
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

bool SocketWriter::send_file_range(int file, int64_t offset, int64_t length) {
  off_t off = static_cast<off_t>(offset);
  while (length > 0) {
    size_t chunk = static_cast<size_t>(std::min<int64_t>(length, 1 << 30));
    ssize_t sent = ::sendfile(fd_, file, &off, chunk);
    if (sent > 0) {
      length -= sent;
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && would_block(errno) && wait_writable()) continue;
    return false;  // an error, a peer that stopped reading, or a file shorter than announced
  }
  return true;
}

// ------------------------------------------------------------------ answers

namespace {

std::string_view reason(unsigned status) {
  std::string_view r = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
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

}  // namespace

bool send_response(SocketWriter& out, const Response& res, bool head_only, bool keep_alive, bool http10) {
  bool allowed = body_allowed(res.status);
  std::vector<std::string_view> parts;
  if (const std::string* s = std::get_if<std::string>(&res.body)) {
    int64_t len = res.content_length.value_or(static_cast<int64_t>(s->size()));
    std::string head = head_of(res, len, keep_alive, http10);
    parts.push_back(head);
    if (!head_only && allowed) parts.push_back(*s);
    return out.write_parts(parts, false);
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
        if (!out.write_parts(parts, true)) return false;
        if (!out.send_file_range(fb.source->fd(), piece.offset, piece.length)) return false;
      } else {
        std::string_view bytes = fb.source->bytes();
        if (piece.offset < 0 || piece.offset + piece.length > static_cast<int64_t>(bytes.size())) return false;
        parts.push_back(bytes.substr(static_cast<size_t>(piece.offset), static_cast<size_t>(piece.length)));
      }
    }
  }
  return out.write_parts(parts, false);
}

void send_refusal(SocketWriter& out, unsigned status, std::string_view text) {
  Response res;
  res.status = status;
  res.headers.set("Content-Type", "text/plain; charset=utf-8");
  res.body = std::string(text);
  if (!send_response(out, res, false, false, false)) return;
  ::shutdown(out.fd(), SHUT_WR);
  constexpr auto kLinger = std::chrono::milliseconds(500);
  Clock::time_point until = Clock::now() + kLinger;
  char scratch[16384];
  while (wait_fd(out.fd(), POLLIN, until)) {
    ssize_t n = ::recv(out.fd(), scratch, sizeof scratch, 0);
    if (n == 0 || (n < 0 && errno != EINTR && !would_block(errno))) break;
  }
}

}  // namespace lib::web::detail
