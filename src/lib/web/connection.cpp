// One connection on its event loop: requests read with their deadlines, limits and minimum
// rate, checked for unambiguous framing, handed to a pool thread for the handler, and
// answered from there and from the loop. This is the one file of the project that includes
// Beast's parser; its implementation is compiled once in beast_src.cpp.
//
// A connection is touched by one thread at a time: its loop's, or a pool thread's while a
// handler runs or a file range is sent (the loop then neither reads nor writes it, and its
// timer only looks again later). The hand-overs go through the pools' and the loop's queues,
// with one exception that most requests take: a pool thread that has sent a whole answer on
// a keep-alive connection hands it back by starting the wait for the next request itself
// (under the connection's lock, which the loop's timer and shut() take too), so that the
// loop next sees the connection when the next request's bytes arrive.
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>

#include "lib/text/strconv.hpp"
#include "lib/text/timefmt.hpp"
#include "lib/web/connection.hpp"
#include "lib/web/socket_io.hpp"
#include "lib/web/url.hpp"

namespace lib::web::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// A request body as a string that grows with what arrives: Beast's string body reserves
// the announced length at once, so a body announced large and sent slowly would hold that
// much memory from its first byte.
struct GrowingBody {
  using value_type = std::string;
  static std::uint64_t size(const value_type& v) { return v.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& b) : body_(b) {}
    void init(const boost::optional<std::uint64_t>&, error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, error_code& ec) {
      ec = {};
      size_t n = asio::buffer_size(buffers);
      size_t len = body_.size();
      if (body_.capacity() < len + n) {
        // Room for at most an eighth more than arrived (16 KiB at least), not double.
        body_.reserve(len + n + std::max<size_t>(16 * 1024, len / 8));
      }
      body_.resize(len + n);
      return asio::buffer_copy(asio::buffer(body_.data() + len, n), buffers);
    }
    void finish(error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

using Message = http::request<GrowingBody>;
using Parser = http::request_parser<GrowingBody>;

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

// Fills the request from the parsed message; false when the target cannot be understood.
bool make_request(Message& msg, Request& req) {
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
  if (!path) return false;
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
std::vector<std::string_view> transfer_codings(const Message& m, bool& present) {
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
std::optional<Refusal> framing_refusal(const Message& m) {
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
// What one read takes from the socket at most.
constexpr size_t kReadChunk = 16 * 1024;
// What the wait for a request's bytes reads at once (a request of a client without a long
// cookie fits); more is read from the socket at once after it. Every open connection holds
// one, idle or not.
constexpr size_t kFirstRead = 1024;
// After a refusal, the rest of what the client sends is read and dropped for this long:
// closing a socket with unread bytes resets it, and the client would lose the answer.
constexpr auto kLinger = std::chrono::milliseconds(500);

bool would_block(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

}  // namespace

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  Conn(Server::Shared& sh, tcp::socket sock, const sockaddr_storage& peer, ConnSlot slot)
      : sh_(sh),
        lim_(sh.options.limits),
        ex_(sock.get_executor()),
        sock_(std::move(sock)),
        timer_(ex_),
        fd_(sock_.native_handle()),
        slot_(slot),
        remote_(addr_text(peer)),
        loopback_(is_loopback(peer)) {}

  void start() {
    error_code ec;
    sock_.non_blocking(true, ec);
    wait_since_ = Clock::now();
    phase_ = Phase::Waiting;
    arm();
    await_bytes();
  }

  const tcp::socket::executor_type& executor() const { return ex_; }

  // Evicted, or the server stops: closes now unless a pool thread has the connection, and
  // else as soon as it hands it back. stop_only: a request in progress is answered first.
  void shut(bool stop_only) {
    std::unique_lock lk(mx_);
    if (phase_ == Phase::Closed) return;
    bool in_progress = phase_ == Phase::Body || phase_ == Phase::Handling || phase_ == Phase::Writing;
    if (in_pool_ || (stop_only && in_progress)) {
      close_after_ = true;
      return;
    }
    lk.unlock();
    close();
  }

 private:
  enum class Phase : uint8_t { Waiting, Header, Body, Handling, Writing, Lingering, Closed };
  enum class Then : uint8_t { ReadBody, NextRequest, Linger };

  // ---------------------------------------------------------------- timer

  // The next moment at which a limit of the phase may be reached.
  Clock::time_point next_check(Clock::time_point now) const {
    switch (phase_) {
      case Phase::Waiting:
        return wait_since_ + (first_ ? lim_.first_byte_timeout : lim_.idle_timeout);
      case Phase::Header:
        return std::min(header_deadline_, window_end());
      case Phase::Body:
        return std::min(last_read_ + lim_.body_timeout, window_end());
      case Phase::Writing: {
        // The peer's progress is counted in slices (see on_timer).
        auto slice = std::max(std::chrono::milliseconds(1), lim_.write_timeout / 8);
        return std::min({now + slice, last_progress_ + lim_.write_timeout, window_end()});
      }
      case Phase::Lingering:
        return linger_until_;
      default:
        return Clock::time_point::max();
    }
  }

  // Sets the timer for the phase, unless it is already set earlier: it looks again then.
  void arm() {
    Clock::time_point now = Clock::now();
    Clock::time_point at = next_check(now);
    if (at == Clock::time_point::max()) return;
    if (armed_ && armed_at_ <= at) return;
    armed_ = true;
    armed_at_ = at;
    uint64_t gen = ++timer_gen_;
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this(), gen](const error_code&) { self->on_timer(gen); });
  }

  void disarm() {
    if (!armed_) return;
    armed_ = false;
    ++timer_gen_;
    timer_.cancel();
  }

  // The end of the rate window; none when no minimum rate is set.
  Clock::time_point window_end() const {
    if (lim_.min_rate == 0 || lim_.rate_window.count() <= 0) return Clock::time_point::max();
    return window_start_ + lim_.rate_window;
  }

  void new_window(Clock::time_point now) {
    window_start_ = now;
    window_bytes_ = 0;
  }

  // False when the window is over and too few bytes moved in it.
  bool rate_kept(Clock::time_point now) {
    if (now < window_end()) return true;
    double seconds = std::chrono::duration<double>(lim_.rate_window).count();
    if (static_cast<double>(window_bytes_) < static_cast<double>(lim_.min_rate) * seconds) return false;
    new_window(now);
    return true;
  }

  void on_timer(uint64_t gen) {
    std::unique_lock lk(mx_);
    if (gen != timer_gen_ || phase_ == Phase::Closed) return;
    armed_ = false;
    // A handler runs: it has no time limit, and the pool thread hands the connection back
    // only while the timer is set (see resume_after_answer), else through the loop's queue.
    if (in_pool_ && phase_ == Phase::Handling) return;
    Clock::time_point now = Clock::now();
    bool end = false;
    switch (phase_) {
      case Phase::Waiting:
        end = now >= next_check(now);
        break;
      case Phase::Header:
        end = now >= header_deadline_ || !rate_kept(now);
        break;
      case Phase::Body:
        end = now - last_read_ >= lim_.body_timeout || !rate_kept(now);
        break;
      case Phase::Writing: {
        if (in_pool_) break;  // a file range is on its way; looked at again later
        // Progress is the peer taking bytes, not this side finding room: a socket with a
        // large buffer that a slow reader drains reports room only once a good part of it
        // is free, which may take longer than the limit while bytes move all along.
        int64_t q = unacknowledged(fd_);
        if (q < queued_) last_progress_ = now;
        queued_ = q;
        end = now - last_progress_ >= lim_.write_timeout || !rate_kept(now);
        break;
      }
      case Phase::Lingering:
        end = now >= linger_until_;
        break;
      default:
        return;
    }
    lk.unlock();
    if (end) return close();
    arm();
  }

  // ---------------------------------------------------------------- reading

  // Reads what the socket holds, then waits for more; every read goes through the parser.
  // What the bytes start (an answer, a refusal) may come back here: the loop that is
  // already reading goes on with the new phase.
  bool reading_phase() const {
    return phase_ == Phase::Waiting || phase_ == Phase::Header || phase_ == Phase::Body || phase_ == Phase::Lingering;
  }

  // Reads what the socket holds, then waits for more; every read goes through the parser.
  // What the bytes start (an answer, a refusal) may come back here: the loop that is
  // already reading goes on with the new phase. Once a request has gone to a pool thread
  // (handed_), nothing here touches the connection any more.
  void read_more() {
    if (reading_ || handed_) return;
    reading_ = true;
    char scratch[kReadChunk];
    while (!handed_ && reading_phase()) {
      ssize_t n = ::recv(fd_, scratch, sizeof scratch, 0);
      if (n > 0) {
        if (phase_ != Phase::Lingering) on_bytes(scratch, static_cast<size_t>(n));
        // A short read has most likely emptied the socket: the wait below reads once more
        // before it waits.
        if (static_cast<size_t>(n) < sizeof scratch && !handed_ && reading_phase()) {
          await_bytes();
          break;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && would_block(errno)) {
        await_bytes();
        break;
      }
      close();  // the peer closed or failed: a request cut short gets no answer
    }
    reading_ = false;
  }

  // Waits for the next bytes and reads the first of them into first_read_. The reactor
  // tries the read at once unless the last one emptied the socket, and else waits without a
  // further system call. Safe on a pool thread that holds the connection: the reactor's own
  // lock orders it with the loop that completes it.
  void await_bytes() {
    sock_.async_receive(asio::buffer(first_read_), [self = shared_from_this()](const error_code& ec, size_t n) {
      self->on_received(ec, n);
    });
  }

  void on_received(const error_code& ec, size_t n) {
    // Whoever started the wait, the loop has the connection now.
    handed_ = false;
    if (phase_ == Phase::Closed || !reading_phase()) return;
    if (ec || n == 0) return close();  // the peer closed or failed
    // What the bytes start comes back to this reading, as in read_more.
    reading_ = true;
    if (phase_ != Phase::Lingering) on_bytes(first_read_, n);
    reading_ = false;
    if (handed_ || !reading_phase()) return;
    if (n == sizeof first_read_) return read_more();  // there may be more at once
    await_bytes();
  }

  void begin_header(Clock::time_point now) {
    phase_ = Phase::Header;
    started_ = now;
    header_deadline_ = now + lim_.header_timeout;
    new_window(now);
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(std::min<size_t>(lim_.header_bytes, UINT32_MAX)));
    parser_->body_limit(lim_.body_bytes);
    arm();
  }

  void on_bytes(const char* p, size_t n) {
    Clock::time_point now = Clock::now();
    if (phase_ == Phase::Waiting) begin_header(now);
    window_bytes_ += n;
    last_read_ = now;
    auto room = buf_.prepare(n);
    std::memcpy(room.data(), p, n);
    buf_.commit(n);
    parse();
  }

  // Feeds the buffered bytes to the parser as far as they go.
  void parse() {
    while (!handed_ && (phase_ == Phase::Header || phase_ == Phase::Body)) {
      if (buf_.size() == 0) return;
      error_code ec;
      size_t used = parser_->put(buf_.data(), ec);
      buf_.consume(used);
      if (ec == http::error::need_more) return;
      if (ec == http::error::header_limit) return refuse(431, "431 Request Header Fields Too Large");
      if (ec == http::error::body_limit) return refuse(413, "413 Request Entity Too Large");
      if (ec) {
        // A malformed request gets 400; what else goes wrong ends the connection unanswered.
        if (malformed(ec)) return refuse(400, "400 Bad Request");
        return close();
      }
      if (phase_ == Phase::Header && parser_->is_header_done()) {
        header_done();
      } else if (parser_->is_done()) {
        return request_ready();
      } else if (used == 0) {
        return;
      }
    }
  }

  void header_done() {
    // From here on a request is in progress, and the connection is not closed to make room.
    if (!begin_request(*slot_)) return close();
    if (auto refusal = framing_refusal(parser_->get())) return refuse(refusal->status, refusal->text);
    if (parser_->is_done()) return request_ready();
    Clock::time_point now = Clock::now();
    phase_ = Phase::Body;
    last_read_ = now;
    new_window(now);
    parser_->eager(true);
    auto& m = parser_->get();
    auto expect = m[http::field::expect];
    if (m.version() >= 11 && iequals(std::string_view(expect.data(), expect.size()), "100-continue")) {
      prepare_interim(out_, "HTTP/1.1 100 Continue\r\n\r\n");
      then_ = Then::ReadBody;
      return write_now();
    }
    arm();
  }

  void request_ready() {
    Message msg = parser_->release();
    parser_.reset();
    large_ = msg.body().size() >= kLargeBody || buf_.capacity() >= kLargeBody;
    keep_alive_ = msg.keep_alive();
    req_ = Request{};
    req_.remote = remote_;
    req_.peer_loopback = loopback_;
    if (!make_request(msg, req_)) return refuse(400, "400 Bad Request");
    // The timer stays set: a handler has no time limit, and when it fires meanwhile it
    // only stops (setting it for every request would cost system calls).
    phase_ = Phase::Handling;
    in_pool_ = true;
    handed_ = true;
    bool slow = sh_.options.slow_request && sh_.options.slow_request(req_);
    ThreadPool& pool = slow ? *sh_.slow : *sh_.requests;
    pool.post([self = shared_from_this(), ex = tracked()] { self->handle(ex); });
  }

  // ---------------------------------------------------------------- the handler (pool)

  using Tracked = decltype(asio::prefer(std::declval<tcp::socket&>().get_executor(),
                                        asio::execution::outstanding_work.tracked));
  // The loop's executor, counted as work: the loop runs on until the pool hands back.
  Tracked tracked() { return asio::prefer(ex_, asio::execution::outstanding_work.tracked); }

  void handle(const Tracked& ex) {
    Response res;
    try {
      sh_.handler(req_, res);
    } catch (const std::exception& e) {
      report_failure(sh_, req_, e.what());
      res = Response{};
      res.status = 500;
    } catch (...) {
      report_failure(sh_, req_, "unknown exception");
      res = Response{};
      res.status = 500;
    }
    keep_alive_ = keep_alive_ && !res.close;
    // Logged before the answer leaves: once a client has its answer, the line is written.
    if (sh_.options.request_log) log_request(sh_, req_, res.status, Clock::now() - started_);
    bool head_only = req_.method == Method::Head;
    bool http10 = req_.version < 11;
    req_ = Request{};
    if (large_) memory_used_by_large_body(sh_);
    then_ = Then::NextRequest;
    Sent r = Sent::Failed;
    uint64_t sent = 0;
    // The first part goes out from here: the handler has just opened what it sends.
    if (prepare_answer(out_, std::move(res), head_only, keep_alive_, http10)) r = send_parts(fd_, out_, true, sent);
    // Sent whole, the request is over from here: the client may go on before the loop has
    // taken the connection back, and the connection is then already one that can make room.
    if (r == Sent::Done && keep_alive_) {
      end_request(sh_, *slot_);
      ended_ = true;
      if (resume_after_answer()) return;
    }
    asio::post(ex, [self = shared_from_this(), r, sent] {
      std::unique_lock lk(self->mx_);
      self->in_pool_ = false;
      lk.unlock();
      self->handed_ = false;
      self->after_send(r, sent);
    });
  }

  // On the pool thread, after a whole answer on a keep-alive connection: waits for the next
  // request from here, as the loop would, when nothing else is due (the connection is not
  // to close, no bytes of a next request came along, and the timer is set early enough to
  // look at the idle limit); false leaves it to the loop.
  bool resume_after_answer() {
    std::lock_guard lk(mx_);
    Clock::time_point now = Clock::now();
    if (close_after_ || buf_.size() > 0 || !armed_ || armed_at_ > now + lim_.idle_timeout) return false;
    out_.clear();
    ended_ = false;
    buf_ = beast::flat_buffer();
    first_ = false;
    phase_ = Phase::Waiting;
    wait_since_ = now;
    in_pool_ = false;
    await_bytes();
    return true;
  }

  // On a file thread whose send filled the socket: waits for room from here, as the loop
  // would (the timer is set all through the writing, see on_timer), and the loop takes the
  // connection back when there is room; false leaves it to the loop.
  bool wait_writable_from_pool(uint64_t sent) {
    std::lock_guard lk(mx_);
    if (close_after_ || phase_ != Phase::Writing) return false;
    if (queued_ < 0) queued_ = unacknowledged(fd_);
    window_bytes_ += sent;
    in_pool_ = false;
    await_room();
    return true;
  }

  void await_room() {
    sock_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](const error_code& ec) {
      if (ec || self->phase_ == Phase::Closed) return;
      self->write_now();
    });
  }

  // ---------------------------------------------------------------- writing

  void refuse(unsigned status, std::string_view text) {
    keep_alive_ = false;
    prepare_refusal(out_, status, text);
    then_ = Then::Linger;
    write_now();
  }

  void write_now() {
    uint64_t sent = 0;
    Sent r = send_parts(fd_, out_, false, sent);
    after_send(r, sent);
  }

  void after_send(Sent r, uint64_t sent) {
    if (phase_ == Phase::Closed) return;
    Clock::time_point now = Clock::now();
    if (phase_ != Phase::Writing) {
      phase_ = Phase::Writing;
      last_progress_ = now;
      // Counted when the answer has to wait for the peer: most are sent whole at once.
      queued_ = -1;
      new_window(now);
    }
    if (queued_ < 0 && r != Sent::Done) queued_ = unacknowledged(fd_);
    window_bytes_ += sent;
    if (close_after_ && then_ != Then::NextRequest) return close();
    switch (r) {
      case Sent::Done:
        return answer_sent();
      case Sent::Failed:
        return close();
      case Sent::FileNext:
        in_pool_ = true;
        sh_.files->post([self = shared_from_this(), ex = tracked()] {
          uint64_t n = 0;
          Sent s = send_parts(self->fd_, self->out_, true, n);
          if (s == Sent::Blocked && self->wait_writable_from_pool(n)) return;
          asio::post(ex, [self, s, n] {
            std::unique_lock lk(self->mx_);
            self->in_pool_ = false;
            lk.unlock();
            self->after_send(s, n);
          });
        });
        arm();
        return;
      case Sent::Blocked:
        arm();
        await_room();
        return;
    }
  }

  void answer_sent() {
    Clock::time_point now = Clock::now();
    switch (then_) {
      case Then::ReadBody:
        out_.clear();
        phase_ = Phase::Body;
        last_read_ = now;
        new_window(now);
        arm();
        if (reading_) return;  // the reading loop parses on
        parse();
        return read_more();  // nothing when the parse handed a request to a pool thread
      case Then::Linger:
        // The rest of the request is read and dropped for a moment, then the socket closes.
        ::shutdown(fd_, SHUT_WR);
        out_.clear();
        phase_ = Phase::Lingering;
        linger_until_ = now + kLinger;
        disarm();
        arm();
        return read_more();
      case Then::NextRequest:
        break;
    }
    out_.clear();
    if (!keep_alive_ || close_after_) return close();
    if (!ended_) end_request(sh_, *slot_);
    ended_ = false;
    // A connection between requests holds no buffer.
    if (buf_.size() == 0) buf_ = beast::flat_buffer();
    first_ = false;
    phase_ = Phase::Waiting;
    wait_since_ = now;
    if (buf_.size() > 0) {
      // The next request came with this one.
      begin_header(now);
      if (!reading_) parse();
      if (handed_) return;
    }
    arm();
    // The reading loop on the stack, if any, reads on; else the wait reads at once when
    // bytes have arrived since the last read.
    if (!reading_ && reading_phase()) await_bytes();
  }

  void close() {
    std::unique_lock lk(mx_);
    if (phase_ == Phase::Closed) return;
    phase_ = Phase::Closed;
    lk.unlock();
    disarm();
    error_code ec;
    sock_.shutdown(tcp::socket::shutdown_both, ec);
    sock_.close(ec);
    parser_.reset();
    out_.clear();
    unregister(sh_, slot_);
  }

  Server::Shared& sh_;
  const Limits& lim_;
  const tcp::socket::executor_type ex_;
  tcp::socket sock_;
  asio::steady_timer timer_;
  int fd_;
  ConnSlot slot_;
  std::string remote_;
  bool loopback_;

  Phase phase_ = Phase::Waiting;
  Then then_ = Then::NextRequest;
  bool first_ = true;
  bool reading_ = false;
  bool ended_ = false;  // the request's end is marked already
  // A pool thread has the connection; written under mx_ by the pool thread that hands it
  // back, read under mx_ by the loop's timer and shut().
  bool in_pool_ = false;
  // Set by the loop when it gives a request to a pool thread; from then on the loop's code
  // on the stack leaves the connection alone. Cleared by the loop when it has it back.
  bool handed_ = false;
  bool close_after_ = false;
  bool keep_alive_ = false;
  bool large_ = false;

  bool armed_ = false;
  Clock::time_point armed_at_{};
  uint64_t timer_gen_ = 0;
  Clock::time_point wait_since_{};
  Clock::time_point started_{};
  Clock::time_point header_deadline_{};
  Clock::time_point last_read_{};
  Clock::time_point last_progress_{};
  Clock::time_point linger_until_{};
  int64_t queued_ = 0;
  Clock::time_point window_start_{};
  uint64_t window_bytes_ = 0;

  std::mutex mx_;
  char first_read_[kFirstRead];
  beast::flat_buffer buf_;
  std::optional<Parser> parser_;
  Request req_;
  Outgoing out_;
};

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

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
  // Sequentially consistent, like the accept step's announcement before it looks at the
  // states: either it sees this connection idle, or this sees it waiting.
  rec.state.store(ConnRecord::Idle);
  if (sh.accept_waiting.load()) room_made(sh);
}

void start_connection(Server::Shared& sh, tcp::socket sock, const sockaddr_storage& peer, ConnSlot slot) {
  auto c = std::make_shared<Conn>(sh, std::move(sock), peer, slot);
  bool evicted;
  {
    std::lock_guard lk(sh.mx);
    slot->conn = c;
    // Made room for another before it started: the eviction found nothing to close yet.
    evicted = slot->state.load() == ConnRecord::Evicted;
  }
  if (evicted) return c->shut(false);
  c->start();
}

void shut_connection_on_loop(const std::shared_ptr<Conn>& c, bool stop_only) {
  asio::post(c->executor(), [c, stop_only] { c->shut(stop_only); });
}

}  // namespace lib::web::detail
