/*
 * Builds HTTP answers into an Outgoing and writes them to a non-blocking socket. prepare_answer,
 * prepare_refusal and prepare_interim clear the Outgoing, keep the Response inside it, and lay out
 * parts. Each part is either a view into out.head or the response body, or a file range of the
 * body's source descriptor. send_parts walks the parts from out.next, gathering runs of texts into
 * one sendmsg and sending file ranges with sendfile. A partly sent part is trimmed in place, so
 * the next call resumes where the socket stopped.
 */
#include "lib/web/socket_io.hpp"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/beast/http/status.hpp>
#include <cerrno>
#include <climits>
#include <ctime>

#include "lib/web/file_answer.hpp"

namespace lib::web::detail {

int64_t unacknowledged(int fd) {
  int n = 0;
  // SIOCOUTQ gives the bytes queued on the socket that are not yet acknowledged; a failing ioctl
  // yields -1, so unknown differs from zero.
  if (::ioctl(fd, SIOCOUTQ, &n) != 0) return -1;
  return n;
}

// ------------------------------------------------------------------ answers

namespace {

std::string_view reason(unsigned status) {
  std::string_view r = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  // Beast answers "<unknown-status>" for codes it lacks; those get an empty reason, so the status
  // line reads "599 \r\n".
  return r == "<unknown-status>" ? std::string_view{} : r;
}

// 1xx, 204 and 304 carry no body, so head_of writes no Content-Length for them and prepare_answer
// adds no body part.
bool body_allowed(unsigned status) { return !(status < 200 || status == 204 || status == 304); }

// Header values come from handlers; a CR or LF in one would split the answer.
void append_field(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += ": ";
  // Only the value, from start on, is scrubbed; the name is appended as given.
  size_t start = out.size();
  out += value;
  for (size_t i = start; i < out.size(); ++i) {
    char& c = out[i];
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  }
  out += "\r\n";
}

// The Date field's text, made again only when the second changes.
const std::string& date_now() {
  // A per-thread cache needs no lock and formats at most once per second per thread; -1 forces
  // formatting on the first call.
  thread_local std::time_t made = -1;
  thread_local std::string text;
  std::time_t now = ::time(nullptr);
  if (now != made) {
    text = http_date(now);
    made = now;
  }
  return text;
}

std::string head_of(const Response& res, int64_t length, bool keep_alive, bool http10) {
  std::string out;
  out.reserve(256);
  out += "HTTP/1.1 ";
  out += std::to_string(res.status);
  out += ' ';
  out += reason(res.status);
  out += "\r\n";
  bool have_date = false;
  for (const auto& [k, v] : res.headers.items) {
    // These three fields are written from the length and connection arguments, so a handler's own
    // values are dropped rather than doubled.
    if (iequals(k, "Content-Length") || iequals(k, "Connection") || iequals(k, "Transfer-Encoding")) continue;
    if (iequals(k, "Date")) have_date = true;
    append_field(out, k, v);
  }
  if (!have_date) append_field(out, "Date", date_now());
  // length may differ from the body's bytes when content_length is set; for HEAD the body is left
  // out but the length is still announced.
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

bool prepare_answer(Outgoing& out, Response res, bool head_only, bool keep_alive, bool http10) {
  // clear drops the old views before res is replaced, since parts point into head and res.
  out.clear();
  out.res = std::move(res);
  // r refers to out.res after the move, so the views pushed below stay valid as long as out keeps
  // the response.
  const Response& r = out.res;
  bool allowed = body_allowed(r.status);
  if (const std::string* s = std::get_if<std::string>(&r.body)) {
    // A set content_length overrides only the announced length; the text itself is still sent
    // whole.
    int64_t len = r.content_length.value_or(static_cast<int64_t>(s->size()));
    out.head = head_of(r, len, keep_alive, http10);
    out.parts.push_back({out.head});
    if (!head_only && allowed && !s->empty()) out.parts.push_back({*s});
    return true;
  }
  const FileBody& fb = std::get<FileBody>(r.body);
  int64_t len = r.content_length.value_or(fb.size());
  out.head = head_of(r, len, keep_alive, http10);
  out.parts.push_back({out.head});
  if (head_only || !allowed) return true;
  for (const auto& piece : fb.pieces) {
    if (!piece.text.empty()) out.parts.push_back({piece.text});
    if (piece.length <= 0) continue;
    // With a descriptor, the range is sent later by sendfile. Otherwise it becomes a view into the
    // source's bytes, checked against their size: offset 10 with length 5 on 12 bytes returns
    // false.
    if (fb.source->fd() >= 0) {
      out.parts.push_back({{}, fb.source->fd(), piece.offset, piece.length});
    } else {
      std::string_view bytes = fb.source->bytes();
      if (piece.offset < 0 || piece.offset + piece.length > static_cast<int64_t>(bytes.size())) return false;
      out.parts.push_back({bytes.substr(static_cast<size_t>(piece.offset), static_cast<size_t>(piece.length))});
    }
  }
  return true;
}

// keep_alive is false, so the header says "Connection: close"; a string body never makes
// prepare_answer fail, so its result is dropped.
void prepare_refusal(Outgoing& out, unsigned status, std::string_view text) {
  Response res;
  res.status = status;
  res.headers.set("Content-Type", "text/plain; charset=utf-8");
  res.body = std::string(text);
  (void)prepare_answer(out, std::move(res), false, false, false);
}

void prepare_interim(Outgoing& out, std::string_view text) {
  out.clear();
  // The text is copied into head, so the part's view does not depend on the caller's buffer; it
  // must already be a complete header block.
  out.head = std::string(text);
  out.parts.push_back({out.head});
}

namespace {

bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

}  // namespace

Sent send_parts(int fd, Outgoing& out, bool files, uint64_t& sent) {
  while (!out.done()) {
    Outgoing::Part& p = out.parts[out.next];
    if (p.file >= 0) {
      // The caller asked for texts only; it can call again with files true to continue at this
      // part.
      if (!files) return Sent::FileNext;
      if (p.length <= 0) {
        ++out.next;
        continue;
      }
      off_t off = static_cast<off_t>(p.offset);
      // Each call is capped at 1 GiB; the loop sends the rest of the range.
      size_t chunk = static_cast<size_t>(std::min<int64_t>(p.length, 1 << 30));
      // sendfile advances the local off, not the file's own position, so p.offset is updated from
      // put instead.
      ssize_t put = ::sendfile(fd, p.file, &off, chunk);
      if (put > 0) {
        sent += static_cast<uint64_t>(put);
        p.offset += put;
        p.length -= put;
        if (p.length == 0) ++out.next;
        continue;
      }
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && would_block(errno)) return Sent::Blocked;
      return Sent::Failed;  // an error, or a file shorter than announced
    }
    // The texts up to the next file range go in one call; MSG_MORE when a range follows,
    // so the kernel may hold a partial packet back for it.
    struct iovec iov[64];
    size_t n = 0;
    size_t i = out.next;
    // Gathers up to 64 non-empty texts that come before the next file range; empty texts are
    // skipped, but i still moves past them.
    for (; i < out.parts.size() && n < 64 && out.parts[i].file < 0; ++i) {
      if (out.parts[i].text.empty()) continue;
      iov[n].iov_base = const_cast<char*>(out.parts[i].text.data());
      iov[n].iov_len = out.parts[i].text.size();
      ++n;
    }
    // Only empty texts remained before a file range or the end, so next steps past them.
    if (n == 0) {
      out.next = i;
      continue;
    }
    // i stops short of the end either at a file range or at the 64-entry limit; in both cases more
    // bytes follow.
    bool more = i < out.parts.size();
    struct msghdr msg {};
    msg.msg_iov = iov;
    msg.msg_iovlen = n;
    // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE, so the error comes back here as
    // Failed.
    ssize_t put = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
    if (put < 0) {
      if (errno == EINTR) continue;
      if (would_block(errno)) return Sent::Blocked;
      return Sent::Failed;
    }
    sent += static_cast<uint64_t>(put);
    size_t done = static_cast<size_t>(put);
    // Consumes the fully sent texts: with parts of 100 and 50 bytes and put 120, next passes the
    // first part and leaves 30 bytes of the second.
    while (out.next < out.parts.size() && out.parts[out.next].file < 0 && done >= out.parts[out.next].text.size()) {
      done -= out.parts[out.next].text.size();
      ++out.next;
    }
    // The partly sent text keeps only its unsent tail, so the next call starts there.
    if (done > 0) out.parts[out.next].text.remove_prefix(done);
  }
  return Sent::Done;
}

}  // namespace lib::web::detail
